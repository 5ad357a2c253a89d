// Outside text in the lines the programs print: a word from a command line or a file is
// shown cut to a few dozen bytes, and a whole line to a few kilobytes, with control bytes
// and bytes that are not UTF-8 written as \xNN, so that no input can make a line long or
// split it in two.
#pragma once
#include <cstddef>
#include <string>

// A word is one option, value or setting: enough of it to recognise it.
constexpr size_t SHOWN_WORD_MAX = 64;
// A line holds a few such words and paths (two of PATH_MAX fit).
constexpr size_t SHOWN_LINE_MAX = 8192;

// `word` as it may appear in a message: escaped, and when longer than SHOWN_WORD_MAX bytes,
// its beginning followed by "... (N bytes)". An escaped byte takes four, so the result is
// at most four times the bound and that tail.
std::string shown_word(const std::string& word);
// `line` cut to SHOWN_LINE_MAX bytes the same way.
std::string shown_line(const std::string& line);
