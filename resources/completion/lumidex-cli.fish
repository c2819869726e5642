# fish completion for lumidex-cli: its commands, their options, the categories
# and sort keys, files after --db and folders after --root and --exclude.

set -l commands index search
set -l index '__fish_seen_subcommand_from index'
set -l search '__fish_seen_subcommand_from search'

complete -c lumidex-cli -f
complete -c lumidex-cli -n "not __fish_seen_subcommand_from $commands" -a index \
    -d 'Build a new index of every local disk'
complete -c lumidex-cli -n "not __fish_seen_subcommand_from $commands" -a search \
    -d 'Print the paths that match a query'
complete -c lumidex-cli -n "not __fish_seen_subcommand_from $commands" -l version \
    -d 'Output version information and exit'
complete -c lumidex-cli -l help -d 'Display help and exit'

complete -c lumidex-cli -n $index -l root -x -a '(__fish_complete_directories)' \
    -d 'Index this folder instead of the local disks'
complete -c lumidex-cli -n $index -l db -r -F -d 'Write the new index to this file'
complete -c lumidex-cli -n $index -l exclude -x -a '(__fish_complete_directories)' \
    -d 'Leave out a folder, or names matching a pattern'
complete -c lumidex-cli -n $index -l settings -d 'Apply the settings file to a --db index too'

complete -c lumidex-cli -n $search -l category -x -a 'all documents programs images music archives' \
    -d 'Only files of this category'
complete -c lumidex-cli -n $search -l db -r -F -d 'Search this index file'
complete -c lumidex-cli -n $search -s 0 -l null -d 'End each path with a NUL byte'
complete -c lumidex-cli -n $search -l sort -x -a 'name folder size modified' -d 'Print the paths in this order'
complete -c lumidex-cli -n $search -l reverse -d 'Print the paths in the opposite order'
complete -c lumidex-cli -n $search -l limit -x -d 'Print at most this many paths'
complete -c lumidex-cli -n $search -s l -l long -d 'Print the size and modification time too'
complete -c lumidex-cli -n $search -l rank -d 'Print the best matches first'
