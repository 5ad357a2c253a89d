// A command line as a URL handler writes it: the program, a blank and "%1" in quotation
// marks, with the text of a page's link put in for %1. Whatever that text holds (quotation
// marks, backslashes, blanks, tabs, words that look like options), it is one link and no
// option: a page must not be able to brand, hide or install the client.
#pragma once
#include <cstddef>
#include "os_types.h"

struct LinkLine {
  const wchar16* link;  // the link's first unit, after the opening quotation mark
  size_t link_units;    // its length: up to the line's last quotation mark
  const wchar16* rest;  // what follows that mark: the options the launcher appends itself
};

// 0 when `line` (the text after the program name) begins, after blanks, with a quotation
// mark: the link then runs from that mark to the line's last quotation mark, or to the end
// of the line when there is no other. A page's text always lies between the two marks the
// handler's command puts around it, so nothing after the last mark can come from a page;
// only the launcher's own restart has text there (the options it appended). -1 for any
// other line, which is walked word by word.
int find_link_line(const wchar16* line, LinkLine* out);

// The text the engine is given for `line`, into cap units (always terminated): the line
// itself, except that the link of a link line is written so that the command-line rules
// read it back as one word, with its quotation marks as "%22" and its backslashes as "%5C".
// A link that holds neither stays as it was. When the written link does not fit it is cut
// on a whole character, so the closing mark and the appended options still follow it.
void engine_command_line(const wchar16* line, wchar16* out, size_t cap);
