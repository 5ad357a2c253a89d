// How a release is published beside the one being served: the server's --release names a
// link, and the link is pointed at the new folder in one step, so a server that reads it
// finds either the old release or the new one, never a folder being written.
#pragma once
#include <string>

// Points the link `link` at `folder` (made absolute) by renaming a fresh link over it. A
// `link` that exists and is not a link (a real folder, say) is left alone. 0 or -1 with a
// reason.
int release_point_link(const std::string& link, const std::string& folder, std::string* error);
