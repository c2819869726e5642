#pragma once

#include <cstdint>
#include <string>

// Writes an index of `rows` rows at `path` directly, without a tree on disk,
// and its search image beside it, as an indexing run would: names of the
// same mix as the bench tree's (about one folder per ten files, the rare
// word in one name of every 100,000) and times spread over twenty years.
// False with the reason in `error`.
bool WriteSyntheticIndex(const std::string& path, std::uint64_t rows, std::uint32_t seed, std::string& error);
