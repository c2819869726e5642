#include "FixtureIndex.h"

#include <cstdio>

// Writes the widget tests' fixture index to the path given, for the
// screenshot and for trying the window by hand.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INDEX-FILE\n", argv[0]);
        return 2;
    }
    if (!WriteFixtureIndex(argv[1])) {
        std::fprintf(stderr, "%s: cannot write the index %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
