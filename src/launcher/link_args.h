// Link arguments ("zelk://" words from web pages) and the letter-pair coding of byte
// strings: each byte is written as two letters, "a" plus its high four bits, then "a" plus
// its low four bits.
#pragma once
#include <cstdint>

constexpr int LINK_TEXT_BYTES = 1024;  // at most 1023 bytes of a link are looked at
constexpr int LINK_ID_BYTES = 24;
constexpr int LINK_NAME_BYTES = 260;
constexpr int LINK_USER_BYTES = 127;
constexpr int LINK_HREF_BYTES = 1023;

// What a link carries. Zero-filled before parsing, so an absent key leaves its field zero
// and a text shorter than its field is terminated. `name` is in the system code page and
// may fill all 260 bytes without a terminator.
struct LinkParams {
  int32_t uid;
  uint8_t fid[LINK_ID_BYTES];
  char name[LINK_NAME_BYTES];
  uint8_t wsh1[LINK_ID_BYTES];
  int32_t wsh1_given;
  int32_t rid;
  int32_t utype;
  char uname[LINK_USER_BYTES + 1];
  char aname[LINK_USER_BYTES + 1];
  char href[LINK_HREF_BYTES + 1];
  int32_t oem_ui;
  int32_t wid;
};

// Parses a link in the system code page:
//   zelk://HHHHHHHH/key.value/key.value[/]
// with a header of exactly 8 characters and keys compared without regard to case. Accepted
// (0) only when both "fid" and "name" were given and every value passed its check;
// otherwise -1, and the record may hold what was decoded up to that point.
int parse_link(const char* text, LinkParams* params);

// Decodes terminated letter pairs into at most max bytes (no terminator written). Returns
// the count, or -1 for an odd number of letters or more than max bytes' worth.
int decode_letter_pairs(const char* text, uint8_t* out, int max);

// Writes 2 * count letters "a".."p" and a terminator into out; returns out.
char* encode_letter_pairs(const uint8_t* bytes, int count, char* out);

// Decimal number with optional leading blanks and sign, up to the first non-digit; no
// digits give 0. Values beyond 32 bits are held at the nearest limit.
int32_t link_number(const char* text, const char* end);
