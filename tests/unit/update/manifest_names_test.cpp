// The manifest name rule shared by the release tool, the client's manifest check and the
// folders the client makes: single names, sizes, names that clash, letter case as the file
// system folds it, and double-byte characters whose second byte is a backslash.
#include "manifest_names.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "name_fold.h"

namespace {

// 乗 in code page 936 is 0x81 0x5C: its second byte is a backslash in ASCII.
const std::string JO = "\x81\x5c";
// 中 (0xD6 0xD0), for names of whole double-byte characters.
const std::string ZHONG = "\xd6\xd0";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

std::u16string to16(const wchar16* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

} // namespace

TEST(ManifestNames, NamesTheClientCanStore) {
  const std::string accepted[] = {
      "zelk.exe",
      "data\\films\\a.bin",
      "data/films/a.bin",
      "a..b\\c...d",
      ".hidden",
      JO,                          // ends in the byte 0x5C, which is no separator here
      JO + ".txt",
      "dir\\" + JO + "\\a.txt",
      ZHONG + "\\" + ZHONG + ".mp4",
      "\xa3\xc3\xa3\xcf\xa3\xce",  // ＣＯＮ in full-width letters is no device
      "COM10", "LPT", "CONX", "console.txt", "nul_x", "auxiliary",
      "data\\resources.dat",       // only the data folder's own copy is the client's
      "x.n.exe", "a_del.10", "a_del.x", "a_del.0\\b",
      std::string(127, 'a'),
      repeat(ZHONG, 63) + "a",     // 127 bytes
  };
  for (const std::string& name : accepted)
    EXPECT_EQ(nullptr, manifest_name_problem(name.c_str())) << '"' << name << '"';
}

TEST(ManifestNames, NamesTheClientRefuses) {
  const std::string refused[] = {
      // Leaving the data folder, or no file name at all.
      "", "\\windows\\x.dll", "/etc/passwd", "\\\\host\\share\\x", "C:\\x.txt", "C:x.txt",
      "file.txt:stream", "..\\x.txt", "a\\..\\..\\x.txt", "a/../x.txt", "a\\..", "..", ".",
      "a\\.\\b", "a\\... \\b", "a\\.. \\b", "a\\\\b", "dir\\", "dir/",
      // Characters and endings Windows file names cannot have.
      "what?", "a*b", "a\"b", "a<b", "a>b", "a|b", "tab\there", "trailing.", "trailing ",
      "dir.\\a",
      // Devices, in any case, with blanks or an extension, also as a folder.
      "con", "CON", "Con.txt", "nul.tar.gz", "AUX", "prn", "COM0", "com1", "COM9.log", "LPT0",
      "lpt9", "CONIN$", "conout$", "CONOUT$.txt", "CON .txt", "NUL  .x", "data\\com1\\a.txt",
      "COM\xb9",  // COM¹ in a single-byte code page has no place in 936 either
      // Not text of the code page: a lone lead byte, a pair that is no character.
      "\x81", "a\x81", "\x81\x20",
      // Longer than 127 bytes.
      std::string(128, 'a'), repeat(ZHONG, 64),
      // The client's own files and the copies it makes beside a file.
      "resources.dat", "RESOURCES.DAT", "upgrade.dat", "zelk.exe.n.exe", "ZELK.EXE.N.EXE",
      "a.bin_del.0", "data\\A.BIN_DEL.9", "x.zelk-new", "data\\X.ZELK-NEW",
  };
  for (const std::string& name : refused)
    EXPECT_NE(nullptr, manifest_name_problem(name.c_str())) << '"' << name << '"';
  EXPECT_NE(nullptr, manifest_name_problem(nullptr));
  EXPECT_EQ(1, manifest_name_is_safe("a.txt"));
  EXPECT_EQ(0, manifest_name_is_safe("con"));
}

TEST(ManifestNames, Sizes) {
  struct Case {
    int64_t size;
    int index;
    bool accepted;
  } cases[] = {
      {0, 1, true},             // an empty data file
      {0, 0, false},            // an empty launcher can never run
      {1, 0, true},
      {0x7fffffff, 1, true},    // 2^31 - 1: the largest a download can carry
      {0x80000000LL, 1, false},
      {0x100000000LL + 5, 1, false},  // its low 32 bits would pass for 5 bytes
      {-1, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.accepted, manifest_size_problem(c.size, c.index) == nullptr) << c.size << " at " << c.index;
}

TEST(ManifestNames, NamesThatAreOneFileOnWindowsClash) {
  struct Case {
    std::vector<std::string> names;
    int which;  // -1: no clash
  } cases[] = {
      {{"zelk.exe", "a.txt", "b.txt", "data\\a.txt"}, -1},
      {{"zelk.exe", "Data.bin", "data.BIN"}, 2},
      {{"zelk.exe", "data\\a.bin", "x", "DATA/A.BIN"}, 3},
      {{"zelk.exe", ZHONG + ".txt", ZHONG + ".TXT"}, 2},
      {{"zelk.exe", "\xa6\xc1.txt", "\xa6\xa1.txt"}, 2},  // α and Α
      {{"zelk.exe", "\xa7\xf1", "\xa7\xc1"}, 2},          // я and Я
      {{"zelk.exe", "\xa2\xa1", "\xa2\xf1"}, 2},          // ⅰ and Ⅰ
      {{"zelk.exe", "\xa3\xe1", "\xa3\xc1"}, 2},          // ａ and Ａ
      {{"zelk.exe", "\xa3\xe1", "a"}, -1},                // full-width and plain letters differ
      {{"zelk.exe", JO, "\x82\x5c"}, -1},                 // 乗 and 俓: no separator in them
      // A file that is also the folder of another.
      {{"zelk.exe", "data", "data\\a.bin"}, 2},
      {{"zelk.exe", "data\\x\\a", "b", "DATA\\X"}, 3},
      {{"zelk.exe", JO + "\\a", JO}, 2},
      {{"zelk.exe", "data.txt", "data\\a"}, -1},
      // The name the launcher's replacement is fetched under.
      {{"app.exe", "APP.EXE.n.exe"}, 1},
      {{"app.exe", "app.exe.n.exe.x"}, -1},
  };
  for (const Case& c : cases) {
    std::vector<const char*> names;
    for (const std::string& n : c.names) names.push_back(n.c_str());
    int which = -7;
    const char* problem = manifest_names_clash(names.data(), (int)names.size(), &which);
    if (c.which < 0) {
      EXPECT_EQ(nullptr, problem) << c.names.back();
    } else {
      EXPECT_NE(nullptr, problem) << c.names.back();
      EXPECT_EQ(c.which, which) << c.names.back();
    }
  }
}

TEST(ManifestNames, FoldingFollowsTheFileSystemsCapitals) {
  const struct {
    char16_t unit, folded;
  } cases[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'1', u'1'}, {u'\\', u'\\'},
      {u'\u00e4', u'\u00c4'},   // ä
      {u'\u00ff', u'\u0178'},   // ÿ
      {u'\u0101', u'\u0100'},   // ā: every second unit of its run
      {u'\u0100', u'\u0100'},
      {u'\u01c6', u'\u01c4'},   // ǆ
      {u'\u03b1', u'\u0391'},   // α
      {u'\u03c2', u'\u03a3'},   // final ς
      {u'\u044f', u'\u042f'},   // я
      {u'\u0451', u'\u0401'},   // ё
      {u'\u2170', u'\u2160'},   // ⅰ
      {u'\uff41', u'\uff21'},   // ａ
      {u'\u00df', u'\u00df'},   // ß has no capital of one unit
      {u'\u4e2d', u'\u4e2d'},   // 中
      {u'\uffff', u'\uffff'},
  };
  for (const auto& c : cases) EXPECT_EQ(c.folded, name_fold_unit(c.unit)) << (int)c.unit;
}

TEST(ManifestNames, FolderPartSplitsOnWholeCharacters) {
  wchar16 folder[64];
  EXPECT_EQ(3, path_folder_text16("a\\b\\c.txt", folder, 64));
  EXPECT_EQ(u"a\\b", to16(folder));
  EXPECT_EQ(0, path_folder_text16("c.txt", folder, 64));
  EXPECT_EQ(u"", to16(folder));
  // 乗\x: one folder of one character; 乗x: no folder at all.
  EXPECT_EQ(1, path_folder_text16((JO + "\\x").c_str(), folder, 64));
  EXPECT_EQ(u"\u4e57", to16(folder));
  EXPECT_EQ(0, path_folder_text16((JO + "x").c_str(), folder, 64));
  EXPECT_EQ(-1, path_folder_text16("a\\\x81", folder, 64));
  // A path longer than the room given is refused, not cut.
  EXPECT_EQ(-1, path_folder_text16("abcdef\\g", folder, 4));
}
