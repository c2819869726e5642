/*
 * Holds the program's help and version texts and returns them as strings without printing, so the
 * caller picks the stream. Both spell out the program name instead of taking it from kProgramName,
 * so a rename has to change them as well as that constant.
 */
#include "cli/Usage.h"

std::string HelpText()
{
    // The compiler joins these adjacent literals into one string, so each printed line needs its
    // own "\n" or it runs into the next. Backslashes and quotes are escaped for C++: "x86\\_64"
    // prints as x86\_64. The exit statuses at the end repeat the constants of RunIndex and
    // RunSearch and have to change with them; status 1 means a failed run for index but merely no
    // match for search, and a run ended by SIGINT, signal 2, gives 130.
    return "Usage: lumidex-cli index [--root DIR]... [--db FILE]\n"
           "  or:  lumidex-cli search [OPTION]... QUERY...\n"
           "  or:  lumidex-cli --help | --version\n"
           "Build the Lumidex index of every folder and file on the local disks, or\n"
           "search it by name from the terminal.\n"
           "\n"
           "index    build a new index of every local disk and put it in place of the\n"
           "         one Lumidex searches; the old index stays until the new one is done\n"
           "      --root=DIR   index DIR instead of the disks; repeat it, or list more\n"
           "                     folders after it, to index several\n"
           "      --db=FILE    write the new index to FILE instead\n"
           "\n"
           "search   print the full path of every file and folder the QUERY takes\n"
           "         (several QUERY arguments are joined by spaces). A word matches a\n"
           "         row whose own name (a folder's last part) contains it: '*' and '%'\n"
           "         match any run of characters, '_' any one character, letters match\n"
           "         in either case, in every script. Words apart must all match;\n"
           "         a|b either; !a not a; ( ) group; \"a b\" is one word; a backslash\n"
           "         makes the next character plain (x86\\_64). Before a word:\n"
           "         case: path: (the full path) exact: (the whole name) regex:\n"
           "         file: folder:. Functions: ext:pdf;docx  size:>10m (k m g t;\n"
           "         > >= < <= a..b)  dm:today (yesterday, thisweek, thismonth,\n"
           "         thisyear, last7days, 2024-05, >2024, a..b)  parent:~/Projects\n"
           "      --category=CATEGORY  only files of CATEGORY: all (the default),\n"
           "                             documents, programs, images, music, archives\n"
           "      --db=FILE    search FILE instead of Lumidex's index\n"
           "  -0, --null       end each path with a NUL byte instead of a newline\n"
           "      --rank       the best first: names that are the words, then names\n"
           "                     that start with them, then names with a word that\n"
           "                     starts with them, then the rest; newer, then shorter\n"
           "                     paths first within each; hidden files last\n"
           "      --limit=N    print at most N paths (with --rank, the N best)\n"
           "\n"
           "      --help       display this help and exit\n"
           "      --version    output version information and exit\n"
           "\n"
           "On a terminal, control characters in names are shown escaped (\\n, \\x1b);\n"
           "otherwise every name is printed byte for byte.\n"
           "\n"
           "Exit status:\n"
           " 0  if the index was built, or the search found something,\n"
           " 1  if indexing failed, or the search found nothing,\n"
           " 2  if the search could not run, or the command line was unusable,\n"
           " 128+N  if indexing was ended by signal N (the index is left as it was).\n";
}

std::string VersionText()
{
    // LUMIDEX_VERSION_STRING has to be a macro that expands to a string literal, because it is
    // joined to its neighbours at compile time; a variable in its place would not compile.
    return "lumidex-cli (Lumidex) " LUMIDEX_VERSION_STRING "\n";
}
