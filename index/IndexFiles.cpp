/*
 * Tells the program's own files in an index's folder by name alone, without looking at the disk. A
 * name that begins with the index's is judged by what follows; one that fails there is still tried
 * as a scratch file's.
 */
#include "index/IndexFiles.h"

#include "index/ScratchFile.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

// A companion written into a file of its own first: its name and six letters
// or digits (mkostemp's).
bool IsBeingWritten(std::string_view rest, std::string_view suffix)
{
    constexpr std::size_t kLetters = 6;
    // The size is compared first, which keeps the later positions inside `rest`: ".image" needs 6
    // + 1 + 6 = 13 characters, as in ".image.a1B2c3".
    return rest.size() == suffix.size() + 1 + kLetters && rest.substr(0, suffix.size()) == suffix &&
           rest[suffix.size()] == '.' && std::all_of(rest.end() - kLetters, rest.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

} // namespace

bool IsOwnFileName(std::string_view indexName, std::string_view name)
{
    using namespace index_files;
    // An empty index name is a prefix of every name, so without this test a file called just
    // ".image" would match.
    if (!indexName.empty() && name.substr(0, indexName.size()) == indexName) {
        const std::string_view rest = name.substr(indexName.size());
        if (rest.empty() || rest == kImageSuffix || rest == kOverlaySuffix ||
            std::find(std::begin(kJournalSuffixes), std::end(kJournalSuffixes), rest) != std::end(kJournalSuffixes) ||
            IsBeingWritten(rest, kImageSuffix) || IsBeingWritten(rest, kOverlaySuffix))
            return true;
    }
    return IsScratchOrCompanionName(name);
}
