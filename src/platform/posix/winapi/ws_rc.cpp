// A reader for the resource script statements zelk.rc uses: #pragma code_page(65001),
// #include of headers with #define ids, DIALOG/DIALOGEX (STYLE, EXSTYLE, CAPTION, FONT and
// the CONTROL, PUSHBUTTON, DEFPUSHBUTTON, AUTOCHECKBOX, LTEXT, RTEXT, CTEXT, GROUPBOX and
// EDITTEXT lines), MENU with POPUP/MENUITEM/SEPARATOR, and BITMAP/ICON file references.
// Other resource statements are skipped whole.
#include <cctype>
#include <cstdlib>
#include <map>
#include "ws_internal.h"

namespace ws {

namespace {

struct Token {
  enum { word, number, string, punct, end } type = end;
  std::string text;
  // Set for number tokens; a word gets its value later, when name_value looks it up.
  long value = 0;
  // The line within the file the token came from, kept for error texts. Tokens of an included
  // header count from that header's own first line.
  int line = 0;
};

// The Windows names a script may use in its expressions.
const std::map<std::string, long>& known_names() {
  // Built on the first call and kept. IDC_STATIC is -1 here, and GRAYED and CHECKED share their
  // values with the MF_ spellings, so a menu may use either form.
  static const std::map<std::string, long> names = {
      {"WS_OVERLAPPED", (long)WS_OVERLAPPED}, {"WS_POPUP", (long)WS_POPUP}, {"WS_CHILD", (long)WS_CHILD},
      {"WS_MINIMIZE", (long)WS_MINIMIZE}, {"WS_VISIBLE", (long)WS_VISIBLE}, {"WS_DISABLED", (long)WS_DISABLED},
      {"WS_CLIPSIBLINGS", (long)WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", (long)WS_CLIPCHILDREN},
      {"WS_MAXIMIZE", (long)WS_MAXIMIZE}, {"WS_CAPTION", (long)WS_CAPTION}, {"WS_BORDER", (long)WS_BORDER},
      {"WS_DLGFRAME", (long)WS_DLGFRAME}, {"WS_VSCROLL", (long)WS_VSCROLL}, {"WS_HSCROLL", (long)WS_HSCROLL},
      {"WS_SYSMENU", (long)WS_SYSMENU}, {"WS_THICKFRAME", (long)WS_THICKFRAME}, {"WS_GROUP", (long)WS_GROUP},
      {"WS_TABSTOP", (long)WS_TABSTOP}, {"WS_MINIMIZEBOX", (long)WS_MINIMIZEBOX},
      {"WS_MAXIMIZEBOX", (long)WS_MAXIMIZEBOX}, {"WS_OVERLAPPEDWINDOW", (long)WS_OVERLAPPEDWINDOW},
      {"WS_POPUPWINDOW", (long)WS_POPUPWINDOW}, {"WS_EX_DLGMODALFRAME", (long)WS_EX_DLGMODALFRAME},
      {"WS_EX_TOPMOST", (long)WS_EX_TOPMOST}, {"WS_EX_TOOLWINDOW", (long)WS_EX_TOOLWINDOW},
      {"WS_EX_WINDOWEDGE", (long)WS_EX_WINDOWEDGE}, {"WS_EX_CLIENTEDGE", (long)WS_EX_CLIENTEDGE},
      {"WS_EX_STATICEDGE", (long)WS_EX_STATICEDGE}, {"WS_EX_APPWINDOW", (long)WS_EX_APPWINDOW},
      {"WS_EX_CONTROLPARENT", (long)WS_EX_CONTROLPARENT}, {"WS_EX_TRANSPARENT", (long)WS_EX_TRANSPARENT},
      {"DS_ABSALIGN", (long)DS_ABSALIGN}, {"DS_SYSMODAL", (long)DS_SYSMODAL}, {"DS_3DLOOK", (long)DS_3DLOOK},
      {"DS_FIXEDSYS", (long)DS_FIXEDSYS}, {"DS_NOFAILCREATE", (long)DS_NOFAILCREATE},
      {"DS_SETFONT", (long)DS_SETFONT}, {"DS_MODALFRAME", (long)DS_MODALFRAME},
      {"DS_SETFOREGROUND", (long)DS_SETFOREGROUND}, {"DS_CONTROL", (long)DS_CONTROL},
      {"DS_CENTER", (long)DS_CENTER}, {"DS_CENTERMOUSE", (long)DS_CENTERMOUSE},
      {"DS_CONTEXTHELP", (long)DS_CONTEXTHELP}, {"DS_SHELLFONT", (long)DS_SHELLFONT},
      {"BS_PUSHBUTTON", (long)BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", (long)BS_DEFPUSHBUTTON},
      {"BS_CHECKBOX", (long)BS_CHECKBOX}, {"BS_AUTOCHECKBOX", (long)BS_AUTOCHECKBOX},
      {"BS_RADIOBUTTON", (long)BS_RADIOBUTTON}, {"BS_3STATE", (long)BS_3STATE},
      {"BS_AUTO3STATE", (long)BS_AUTO3STATE}, {"BS_GROUPBOX", (long)BS_GROUPBOX},
      {"BS_AUTORADIOBUTTON", (long)BS_AUTORADIOBUTTON}, {"BS_OWNERDRAW", (long)BS_OWNERDRAW},
      {"BS_LEFTTEXT", (long)BS_LEFTTEXT}, {"BS_LEFT", (long)BS_LEFT}, {"BS_RIGHT", (long)BS_RIGHT},
      {"BS_CENTER", (long)BS_CENTER}, {"BS_TOP", (long)BS_TOP}, {"BS_BOTTOM", (long)BS_BOTTOM},
      {"BS_VCENTER", (long)BS_VCENTER}, {"BS_MULTILINE", (long)BS_MULTILINE}, {"BS_NOTIFY", (long)BS_NOTIFY},
      {"BS_FLAT", (long)BS_FLAT}, {"SS_LEFT", (long)SS_LEFT}, {"SS_CENTER", (long)SS_CENTER},
      {"SS_RIGHT", (long)SS_RIGHT}, {"SS_ICON", (long)SS_ICON}, {"SS_BLACKRECT", (long)SS_BLACKRECT},
      {"SS_GRAYRECT", (long)SS_GRAYRECT}, {"SS_WHITERECT", (long)SS_WHITERECT},
      {"SS_BLACKFRAME", (long)SS_BLACKFRAME}, {"SS_SIMPLE", (long)SS_SIMPLE},
      {"SS_LEFTNOWORDWRAP", (long)SS_LEFTNOWORDWRAP}, {"SS_BITMAP", (long)SS_BITMAP},
      {"SS_ETCHEDHORZ", (long)SS_ETCHEDHORZ}, {"SS_ETCHEDFRAME", (long)SS_ETCHEDFRAME},
      {"SS_REALSIZECONTROL", (long)SS_REALSIZECONTROL}, {"SS_NOPREFIX", (long)SS_NOPREFIX},
      {"SS_NOTIFY", (long)SS_NOTIFY}, {"SS_CENTERIMAGE", (long)SS_CENTERIMAGE},
      {"SS_RIGHTJUST", (long)SS_RIGHTJUST}, {"SS_REALSIZEIMAGE", (long)SS_REALSIZEIMAGE},
      {"SS_SUNKEN", (long)SS_SUNKEN}, {"SS_ENDELLIPSIS", (long)SS_ENDELLIPSIS},
      {"SS_PATHELLIPSIS", (long)SS_PATHELLIPSIS}, {"SS_WORDELLIPSIS", (long)SS_WORDELLIPSIS},
      {"ES_LEFT", (long)ES_LEFT}, {"ES_CENTER", (long)ES_CENTER}, {"ES_RIGHT", (long)ES_RIGHT},
      {"ES_MULTILINE", (long)ES_MULTILINE}, {"ES_PASSWORD", (long)ES_PASSWORD},
      {"ES_AUTOVSCROLL", (long)ES_AUTOVSCROLL}, {"ES_AUTOHSCROLL", (long)ES_AUTOHSCROLL},
      {"ES_NOHIDESEL", (long)ES_NOHIDESEL}, {"ES_READONLY", (long)ES_READONLY},
      {"ES_WANTRETURN", (long)ES_WANTRETURN}, {"ES_NUMBER", (long)ES_NUMBER}, {"IDOK", IDOK},
      {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY}, {"IDIGNORE", IDIGNORE},
      {"IDYES", IDYES}, {"IDNO", IDNO}, {"IDCLOSE", IDCLOSE}, {"IDHELP", IDHELP}, {"IDC_STATIC", -1},
      {"MFT_STRING", (long)MFT_STRING}, {"MF_GRAYED", (long)MF_GRAYED}, {"MF_CHECKED", (long)MF_CHECKED},
      {"GRAYED", (long)MF_GRAYED}, {"CHECKED", (long)MF_CHECKED}, {"INACTIVE", (long)MF_DISABLED},
      {"LANG_NEUTRAL", 0}, {"SUBLANG_NEUTRAL", 0}, {"LANG_CHINESE", 4}, {"SUBLANG_CHINESE_SIMPLIFIED", 2},
      {"SUBLANG_DEFAULT", 1}, {"LANG_ENGLISH", 9}, {"SUBLANG_ENGLISH_US", 1}};
  return names;
}

// Works in two passes: lex turns the script and its includes into one flat token list, then script
// walks that list by recursive descent. The passes share defines, so an expression sees the table
// as it stands after the last line was read, even for a name defined further down. A method that
// returns false has given up on the whole parse, not on one statement.
struct Reader {
  // Called with context for included files and for BITMAP and ICON data. The name is passed just
  // as the script spells it.
  ReadFile read_file;
  void* context;
  std::map<std::string, long> defines;
  std::vector<Token> tokens;
  // Index of the next unread token. It moves forward only, so each decision is made with peek or
  // is before anything is taken.
  size_t pos = 0;
  std::string error;

  // Keeps the first error, which lies nearest the cause; later calls leave it alone. The result is
  // always false so that a caller can write "return fail(...)".
  bool fail(const std::string& what, int line) {
    if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Preprocessor lines: #include "file" reads that file's #defines (and is tokenised when it
  // is a script), #define NAME value records an id, #if/#ifdef blocks are kept or dropped.
  bool lex(const std::string& text, const std::string& name, int depth) {
    // The script itself is depth 0, so includes may nest eight levels. This also ends a header
    // that includes itself without a guard.
    if (depth > 8) return fail("includes nested too deep", 0);
    // One entry per open #if, true while its text is kept. The bottom entry stands for the file
    // itself and is never popped. Each file has its own stack, so a condition opened in a header
    // does not reach into the file that includes it.
    std::vector<bool> keep{true};
    size_t i = 0;
    int line = 1;
    // True until something other than blanks or comments is met on the line. A # counts as a
    // directive only there, so an indented #define still works.
    bool line_start = true;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\n') {
        line++;
        i++;
        line_start = true;
        continue;
      }
      if (isspace((unsigned char)c)) {
        i++;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') i++;
        // Stops on the newline rather than after it, so that the newline branch counts the line.
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t e = text.find("*/", i + 2);
        // Line breaks inside the comment are counted here because the jump below passes over them.
        // A comment that is never closed runs to the end of the text.
        for (size_t k = i; k < (e == std::string::npos ? text.size() : e); k++)
          if (text[k] == '\n') line++;
        i = e == std::string::npos ? text.size() : e + 2;
        continue;
      }
      if (c == '#' && line_start) {
        size_t e = text.find('\n', i);
        std::string directive = text.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
        // The newline stays unread, so the main loop counts it and sets line_start again.
        i = e == std::string::npos ? text.size() : e;
        // With CRLF line ends the carriage return would otherwise stick to the last word, and
        // "#ifdef X" would look up "X\r" and miss.
        if (!directive.empty() && directive.back() == '\r') directive.pop_back();
        if (!preprocess(directive, &keep, line, depth)) return false;
        continue;
      }
      line_start = false;
      // Directives were handled above, so a dropped block still sees its own #else and #endif.
      // Other text in it is passed over to the end of the line without making tokens.
      if (!keep.back()) {
        while (i < text.size() && text[i] != '\n') i++;
        continue;
      }
      Token t;
      t.line = line;
      // An L or u directly before the quote is a prefix, not a word; it is skipped and the text is
      // read in the same way.
      if (c == '"' || ((c == 'L' || c == 'u') && i + 1 < text.size() && text[i + 1] == '"')) {
        if (c != '"') i++;
        i++;
        std::string s;
        while (i < text.size()) {
          char d = text[i];
          if (d == '"') {
            // A doubled quote stands for one quote inside the text: "say ""hi""" gives say "hi".
            if (i + 1 < text.size() && text[i + 1] == '"') {
              s += '"';
              i += 2;
              continue;
            }
            i++;
            break;
          }
          // Both characters are consumed together, so an escaped quote does not end the string. An
          // escape not listed here yields its second character, which turns two backslashes into
          // one.
          if (d == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            i += 2;
            if (n == 'n') s += '\n';
            else if (n == 't') s += '\t';
            else if (n == 'r') s += '\r';
            else if (n == '0') s += '\0';
            else s += n;
            continue;
          }
          if (d == '\n') return fail("string not closed", line);
          s += d;
          i++;
        }
        t.type = Token::string;
        t.text = s;
      } else if (isdigit((unsigned char)c)) {
        // Letters are taken along with the digits so that 0x1F and 10L each stay one token.
        size_t start = i;
        while (i < text.size() && (isalnum((unsigned char)text[i]))) i++;
        t.type = Token::number;
        t.text = text.substr(start, i - start);
        std::string digits = t.text;
        while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u'))
          digits.pop_back();
        // Base 0 lets the prefix choose the radix once the suffix is gone: 0x50L gives 80, 010
        // gives 8 and 10 gives 10.
        t.value = strtol(digits.c_str(), nullptr, 0);
      } else if (isalpha((unsigned char)c) || c == '_') {
        size_t start = i;
        while (i < text.size() && (isalnum((unsigned char)text[i]) || text[i] == '_')) i++;
        t.type = Token::word;
        t.text = text.substr(start, i - start);
      } else {
        // Punctuation is cut one character at a time. The parser needs no longer operators, and a
        // sign is left for primary or expression to interpret.
        t.type = Token::punct;
        t.text = std::string(1, c);
        i++;
      }
      tokens.push_back(t);
    }
    (void)name;
    return true;
  }

  // Handles one directive, given without its # and line end. The conditionals are tested before
  // the check for dropped text, because nested #if and #endif pairs must be matched even inside a
  // dropped block.
  bool preprocess(const std::string& directive, std::vector<bool>* keep, int line, int depth) {
    size_t a = directive.find_first_not_of(" \t");
    if (a == std::string::npos) return true;
    std::string d = directive.substr(a);
    // Returns the first blank-delimited word after the directive's name, or an empty string when
    // there is none.
    auto word_after = [&](size_t skip) {
      std::string rest = d.substr(skip);
      size_t s = rest.find_first_not_of(" \t");
      if (s == std::string::npos) return std::string();
      rest = rest.substr(s);
      size_t e = rest.find_first_of(" \t");
      return e == std::string::npos ? rest : rest.substr(0, e);
    };
    // "ifdef" and "ifndef" must be tried before "if", which is a prefix of both. Joining with
    // keep->back() keeps an inner block dropped when the block around it is dropped, whatever its
    // own condition says.
    if (d.rfind("ifdef", 0) == 0) keep->push_back(keep->back() && defines.count(word_after(5)));
    else if (d.rfind("ifndef", 0) == 0) keep->push_back(keep->back() && !defines.count(word_after(6)));
    else if (d.rfind("if", 0) == 0) {
      std::string cond = d.substr(2);
      bool value = false;
      // "defined NAME" and "defined(NAME)" are both read, and a ! before the word turns the answer
      // round.
      size_t def = cond.find("defined");
      if (def != std::string::npos) {
        size_t open = cond.find_first_not_of(" \t(", def + 7);
        size_t close = cond.find_first_of(" \t)", open);
        std::string n = cond.substr(open, close - open);
        value = defines.count(n) > 0;
        if (cond.find('!') != std::string::npos && cond.find('!') < def) value = !value;
      } else {
        // Without "defined" the condition is read as a number: "#if 0" drops its block and "#if 1"
        // keeps it. Text that does not begin with a number counts as 0.
        value = atol(cond.c_str()) != 0;
      }
      keep->push_back(keep->back() && value);
    } else if (d.rfind("else", 0) == 0 || d.rfind("elif", 0) == 0) {
      // The bottom entry belongs to the file, so fewer than two entries means that no #if is open.
      if (keep->size() < 2) return fail("#else without #if", line);
      // The enclosing block is asked again because a false entry may mean a false condition or a
      // dropped surrounding. With true, false, false on the stack, #else must leave the last entry
      // false.
      bool outer = (*keep)[keep->size() - 2];
      keep->back() = outer && !keep->back();
    } else if (d.rfind("endif", 0) == 0) {
      if (keep->size() < 2) return fail("#endif without #if", line);
      keep->pop_back();
    } else if (!keep->back()) {
      return true;
    } else if (d.rfind("define", 0) == 0) {
      std::string rest = d.substr(6);
      size_t s = rest.find_first_not_of(" \t");
      if (s == std::string::npos) return true;
      rest = rest.substr(s);
      size_t e = rest.find_first_of(" \t");
      std::string n = rest.substr(0, e);
      // A name defined without a value counts as 1. For #ifdef the value does not matter, just the
      // presence of the name.
      long v = 1;
      if (e != std::string::npos) {
        std::string val = rest.substr(e);
        // An opening parenthesis is skipped with the blanks, and strtol stops at the closing one,
        // so "(100)" gives 100.
        size_t vs = val.find_first_not_of(" \t(");
        if (vs != std::string::npos) {
          std::string vv = val.substr(vs);
          if (isdigit((unsigned char)vv[0]) || vv[0] == '-') v = strtol(vv.c_str(), nullptr, 0);
          else {
            size_t ve = vv.find_first_of(" \t)");
            // A value that is itself a name is resolved at once, from the defines read so far.
            // After "#define A 5", "#define B A" stores 5 in B, and a later change of A leaves B
            // alone. An unknown name gives 0.
            auto it = defines.find(vv.substr(0, ve));
            v = it != defines.end() ? it->second : 0;
          }
        }
      }
      defines[n] = v;
    } else if (d.rfind("include", 0) == 0) {
      size_t q = d.find('"');
      if (q == std::string::npos) return true;  // <system headers> hold nothing we need
      size_t q2 = d.find('"', q + 1);
      std::string file = d.substr(q + 1, q2 - q - 1);
      std::string body;
      // An include that cannot be read ends the parse, since ids missing from it would fail later
      // with a less helpful message.
      if (!read_file(context, file, &body)) return fail("cannot read " + file, line);
      // The included text adds to the same tokens and defines, so its tokens stand exactly where
      // the #include was.
      return lex(body, file, depth + 1);
    }
    // #pragma code_page(65001) and others: the script is read as UTF-8 in any case.
    return true;
  }

  // Looks ahead without consuming. The token list no longer changes once lex is done, so a
  // returned reference stays good while pos moves on; primary relies on this for the line in its
  // message.
  const Token& peek(size_t ahead = 0) {
    static Token end_token;
    return pos + ahead < tokens.size() ? tokens[pos + ahead] : end_token;
  }
  // Past the end this gives an end token and leaves pos alone, so a loop built on take has to test
  // for the end type to stop.
  Token take() { return pos < tokens.size() ? tokens[pos++] : Token(); }
  bool is(const char* word, size_t ahead = 0) {
    const Token& t = peek(ahead);
    // Strings are left out on purpose: a caption reading "END" must not close a block.
    return (t.type == Token::word || t.type == Token::punct) && t.text == word;
  }
  // Consumes a comma if one is next. Optional trailing arguments are detected this way, and a
  // required comma is reported by the caller.
  bool comma() {
    if (is(",")) {
      pos++;
      return true;
    }
    return false;
  }
  bool is_begin() { return is("BEGIN") || is("{"); }
  bool is_end() { return is("END") || is("}"); }

  bool name_value(const std::string& n, long* v) {
    // The script's own defines win over the built-in names, so a header may give a listed name
    // another value. For an unknown name *v is left untouched.
    auto d = defines.find(n);
    if (d != defines.end()) return *v = d->second, true;
    auto k = known_names().find(n);
    if (k != known_names().end()) return *v = k->second, true;
    return false;
  }

  // Expressions of numbers and names joined by |, +, -, with NOT and parentheses.
  bool primary(long* v) {
    const Token& t = peek();
    // A parenthesis restarts at expression, so a group may hold operators and NOT of its own.
    if (is("(")) {
      pos++;
      if (!expression(v)) return false;
      if (!is(")")) return fail("')' expected", t.line);
      pos++;
      return true;
    }
    if (is("-")) {
      pos++;
      if (!primary(v)) return false;
      *v = -*v;
      return true;
    }
    if (is("~")) {
      pos++;
      if (!primary(v)) return false;
      *v = ~*v;
      return true;
    }
    if (t.type == Token::number) {
      *v = t.value;
      pos++;
      return true;
    }
    if (t.type == Token::word) {
      // Names cannot be forgiven here: a misspelt flag or id would otherwise give a wrong value
      // without notice.
      if (!name_value(t.text, v)) return fail("unknown name " + t.text, t.line);
      pos++;
      return true;
    }
    return fail("number expected", t.line);
  }

  // Works strictly from left to right with no operator precedence: "1 | 1 + 1" gives 2, where C
  // would give 3. The first token that is no operator ends the expression and stays unread for the
  // caller.
  bool expression(long* v) {
    bool negate = false;
    if (is("NOT")) {
      pos++;
      negate = true;
    }
    if (!primary(v)) return false;
    // A leading NOT has nothing to its left to clear bits from, so it yields the plain complement.
    if (negate) *v = ~*v;
    long acc = *v;
    for (;;) {
      if (is("|")) {
        pos++;
        long r;
        if (is("NOT")) {
          pos++;
          if (!primary(&r)) return false;
          // NOT after | takes bits away from what has been gathered: "7 | NOT 2" gives 5.
          acc &= ~r;
          continue;
        }
        if (!primary(&r)) return false;
        acc |= r;
      } else if (is("+")) {
        pos++;
        long r;
        if (!primary(&r)) return false;
        acc += r;
      } else if (is("-")) {
        pos++;
        long r;
        if (!primary(&r)) return false;
        acc -= r;
      } else if (is("&")) {
        pos++;
        long r;
        if (!primary(&r)) return false;
        acc &= r;
      } else {
        break;
      }
    }
    *v = acc;
    return true;
  }

  // A control's style: the statement's defaults, with the script's flags added and the
  // ones written as "NOT X" taken away.
  bool style_expression(DWORD base, DWORD* out) {
    long acc = (long)base;
    for (;;) {
      bool negate = false;
      if (is("NOT")) {
        pos++;
        negate = true;
      }
      long v;
      if (!primary(&v)) return false;
      // Since the defaults are already in acc, NOT can remove one of them: for a PUSHBUTTON, "NOT
      // WS_TABSTOP" leaves the other default bits in place.
      if (negate) acc &= ~v;
      else acc |= v;
      // Here + means the same as |. Flags are joined by OR, so naming one that is already among
      // the defaults changes nothing and cannot carry into another bit.
      if (is("|") || is("+")) {
        pos++;
        continue;
      }
      break;
    }
    *out = (DWORD)acc;
    return true;
  }

  // Reads what identifies a resource. A number, or a word with a known value, becomes the id and
  // leaves the name alone; any other word becomes a name in upper case with id 0. A quoted name is
  // never looked up among the defines.
  bool resource_name(Text* name, int* id) {
    const Token& t = take();
    if (t.type == Token::number) {
      *id = (int)t.value;
      return true;
    }
    if (t.type == Token::word || t.type == Token::string) {
      long v;
      if (t.type == Token::word && name_value(t.text, &v)) {
        *id = (int)v;
        return true;
      }
      *id = 0;
      *name = from_utf8(t.text);
      for (auto& c : *name) c = (char16_t)toupper(c);
      return true;
    }
    return fail("resource name expected", t.line);
  }

  bool skip_block() {
    // Passes over whatever stands between the type and the block, such as the version fields of a
    // VERSIONINFO.
    while (!is_begin()) {
      if (peek().type == Token::end) return fail("BEGIN expected", 0);
      pos++;
    }
    int depth = 0;
    // The first pass is on the opening BEGIN and raises depth to 1, which is why the test comes
    // last. Nested blocks raise it further, and the loop ends just after the END that matches the
    // first BEGIN.
    do {
      if (is_begin()) depth++;
      else if (is_end()) depth--;
      if (peek().type == Token::end) return fail("END expected", 0);
      pos++;
    } while (depth > 0);
    return true;
  }

  bool numbers(int* out, int n) {
    for (int i = 0; i < n; i++) {
      long v;
      if (!expression(&v)) return false;
      out[i] = (int)v;
      // A comma after the last number stays unread, so that the caller can tell whether optional
      // arguments follow.
      if (i + 1 < n && !comma()) return fail("',' expected", peek().line);
    }
    return true;
  }

  // Reads one control statement and adds it to the dialog once it is complete. The keyword picks a
  // row of the table below, which supplies window class, default style and whether a text comes
  // first.
  bool control_line(RcDialog* d) {
    Token kw = take();
    RcControl c;
    std::string k = kw.text;
    struct Kind { const char* name; const char16_t* cls; DWORD style; bool has_text; };
    // CONTROL has a null class because the script names the class itself. EDITTEXT is the one row
    // without a text, so its first argument is already the id.
    static const Kind kinds[] = {
        {"PUSHBUTTON", u"Button", BS_PUSHBUTTON | WS_TABSTOP, true},
        {"DEFPUSHBUTTON", u"Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"AUTOCHECKBOX", u"Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"CHECKBOX", u"Button", BS_CHECKBOX | WS_TABSTOP, true},
        {"AUTORADIOBUTTON", u"Button", BS_AUTORADIOBUTTON, true},
        {"GROUPBOX", u"Button", BS_GROUPBOX, true},
        {"LTEXT", u"Static", SS_LEFT | WS_GROUP, true},
        {"RTEXT", u"Static", SS_RIGHT | WS_GROUP, true},
        {"CTEXT", u"Static", SS_CENTER | WS_GROUP, true},
        {"ICON", u"Static", SS_ICON, true},
        {"EDITTEXT", u"Edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
        {"CONTROL", nullptr, 0, true}};
    const Kind* kind = nullptr;
    for (const Kind& x : kinds)
      if (k == x.name) kind = &x;
    if (!kind) return fail("unknown control " + k, kw.line);
    DWORD base = WS_CHILD | WS_VISIBLE | kind->style;
    if (kind->has_text) {
      // The text may be a literal or a number; a number goes to text_id, as when an ICON line
      // names its picture by id.
      const Token& t = peek();
      if (t.type == Token::string) {
        c.text = from_utf8(t.text);
        pos++;
      } else {
        long v;
        if (!expression(&v)) return false;
        c.text_id = (int)v;
      }
      if (!comma()) return fail("',' expected", kw.line);
    }
    long id;
    if (!expression(&id)) return false;
    c.id = (int)id;
    if (!comma()) return fail("',' expected", kw.line);
    // The argument order differs from here on. CONTROL has class and style before the position and
    // the style is required; the other statements give the position first and the style may be
    // left out.
    if (!kind->cls) {
      const Token& cls = take();
      c.class_name = from_utf8(cls.text);
      if (!comma()) return fail("',' expected", kw.line);
      DWORD style;
      // A CONTROL starts from child and visible alone; any further default of its class must be
      // written in the script.
      if (!style_expression(WS_CHILD | WS_VISIBLE, &style)) return false;
      c.style = style;
      if (!comma()) return fail("',' expected", kw.line);
      int xy[4];
      if (!numbers(xy, 4)) return false;
      c.x = xy[0], c.y = xy[1], c.cx = xy[2], c.cy = xy[3];
      if (comma()) {
        long ex;
        if (!expression(&ex)) return false;
        c.ex_style = (DWORD)ex;
      }
    } else {
      c.class_name = kind->cls;
      int xy[4];
      if (!numbers(xy, 4)) return false;
      c.x = xy[0], c.y = xy[1], c.cx = xy[2], c.cy = xy[3];
      // Holds when the script gives no style: an LTEXT ending after its size is a visible child
      // with SS_LEFT and WS_GROUP.
      c.style = base;
      if (comma()) {
        DWORD style;
        if (!style_expression(base, &style)) return false;
        c.style = style;
        if (comma()) {
          long ex;
          if (!expression(&ex)) return false;
          c.ex_style = (DWORD)ex;
        }
      }
    }
    d->controls.push_back(c);
    return true;
  }

  // Reads the rest of a dialog after its type keyword: position, header statements in any order up
  // to BEGIN, then one control after another up to END.
  bool dialog(RcDialog* d, bool extended, int line) {
    d->extended = extended;
    int xy[4];
    if (!numbers(xy, 4)) return false;
    d->x = xy[0], d->y = xy[1], d->cx = xy[2], d->cy = xy[3];
    if (extended && comma()) {
      // The help id is parsed to get past it and is not kept.
      long help;
      if (!expression(&help)) return false;
    }
    // The defaults for a dialog without STYLE. A STYLE statement replaces them as a whole, unlike
    // a control's style, which adds to its defaults.
    d->style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    while (!is_begin()) {
      Token t = take();
      if (t.type == Token::end) return fail("BEGIN expected", line);
      if (t.text == "STYLE") {
        long v;
        if (!expression(&v)) return false;
        d->style = (DWORD)v;
        d->has_style = true;
      } else if (t.text == "EXSTYLE") {
        long v;
        if (!expression(&v)) return false;
        d->ex_style = (DWORD)v;
      } else if (t.text == "CAPTION") {
        Token s = take();
        if (s.type != Token::string) return fail("caption text expected", t.line);
        d->caption = from_utf8(s.text);
      } else if (t.text == "FONT") {
        long size;
        if (!expression(&size)) return false;
        d->font_size = (int)size;
        if (!comma()) return fail("',' expected", t.line);
        Token f = take();
        d->font_face = from_utf8(f.text);
        // Weight, italic and charset belong to DIALOGEX and may stop after any of them. The
        // charset is read but not stored.
        if (extended && comma()) {
          long weight, italic, charset;
          if (!expression(&weight)) return false;
          d->font_weight = (int)weight;
          if (comma()) {
            if (!expression(&italic)) return false;
            d->font_italic = (int)italic;
            if (comma() && !expression(&charset)) return false;
          }
        }
      } else if (t.text == "LANGUAGE") {
        long a, b;
        // The language is not kept. A missing comma returns false without a message, which is one
        // way to reach the fallback text in rc_parse.
        if (!expression(&a) || !comma() || !expression(&b)) return false;
      } else if (t.text == "CLASS" || t.text == "MENU") {
        take();
      } else if (t.text == "CHARACTERISTICS" || t.text == "VERSION") {
        long v;
        if (!expression(&v)) return false;
      } else {
        return fail("unknown dialog statement " + t.text, t.line);
      }
    }
    pos++;
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so the test compares the whole mask;
    // the default style with its border would pass a plain nonzero test. In effect a CAPTION
    // without STYLE gains a title bar, while a written STYLE is left as it is.
    if (d->caption.size() || (d->style & WS_CAPTION) == WS_CAPTION) {
      if (!d->has_style) d->style |= WS_CAPTION;
    }
    while (!is_end()) {
      if (peek().type == Token::end) return fail("END expected", line);
      if (!control_line(d)) return false;
    }
    pos++;
    return true;
  }

  // Reads one menu level including its BEGIN and END, and calls itself for each POPUP, so the
  // nesting of the script becomes the nesting of items.
  bool menu_items(std::vector<RcMenuItem>* items, int line) {
    if (!is_begin()) return fail("BEGIN expected", line);
    pos++;
    while (!is_end()) {
      Token t = take();
      if (t.type == Token::end) return fail("END expected", line);
      RcMenuItem item;
      if (t.text == "MENUITEM") {
        if (is("SEPARATOR")) {
          pos++;
          item.separator = true;
        } else {
          Token s = take();
          if (s.type != Token::string) return fail("menu text expected", t.line);
          item.text = from_utf8(s.text);
          if (!comma()) return fail("',' expected", t.line);
          long id;
          if (!expression(&id)) return false;
          item.id = (UINT)id;
          // Flags follow as a comma-separated list and are joined by OR: ", GRAYED, CHECKED" sets
          // both bits.
          while (comma()) {
            long f;
            if (!expression(&f)) return false;
            item.flags |= (UINT)f;
          }
        }
      } else if (t.text == "POPUP") {
        Token s = take();
        if (s.type != Token::string) return fail("popup text expected", t.line);
        item.text = from_utf8(s.text);
        item.popup = true;
        while (comma()) {
          long f;
          if (!expression(&f)) return false;
          item.flags |= (UINT)f;
        }
        // The children are read into the item before it is added to the list, since push_back
        // stores a copy and later additions would not reach it.
        if (!menu_items(&item.items, t.line)) return false;
      } else {
        return fail("unknown menu statement " + t.text, t.line);
      }
      items->push_back(item);
    }
    pos++;
    return true;
  }

  // The second pass: takes one resource statement per turn until the tokens run out. A resource is
  // added to the output after it has been read in full.
  bool script(Resources* out) {
    while (peek().type != Token::end) {
      const Token& first = peek();
      // LANGUAGE and STRINGTABLE have no name before them, so they must be caught before
      // resource_name would take the keyword for one.
      if (is("LANGUAGE")) {
        pos++;
        long a, b;
        if (!expression(&a) || !comma() || !expression(&b)) return false;
        continue;
      }
      if (is("STRINGTABLE")) {
        pos++;
        if (!skip_block()) return false;
        continue;
      }
      // Saved now so that errors found further on point to the start of the statement.
      int line = first.line;
      Text name;
      int id = 0;
      if (!resource_name(&name, &id)) return false;
      Token type = take();
      if (type.type != Token::word) return fail("resource type expected", line);
      if (type.text == "DIALOG" || type.text == "DIALOGEX") {
        RcDialog d;
        d.id = id;
        d.name = name;
        if (!dialog(&d, type.text == "DIALOGEX", line)) return false;
        out->dialogs.push_back(d);
      } else if (type.text == "MENU" || type.text == "MENUEX") {
        RcMenu m;
        m.id = id;
        m.name = name;
        while (!is_begin() && peek().type != Token::end) pos++;
        if (!menu_items(&m.items, line)) return false;
        out->menus.push_back(m);
      } else if (type.text == "BITMAP" || type.text == "ICON") {
        Token f = take();
        if (f.type != Token::string) return fail("file name expected", line);
        RcFile file;
        file.id = id;
        file.name = name;
        file.type = type.text;
        file.path = f.text;
        // The file is loaded during the parse, so a missing bitmap or icon fails the script here
        // rather than when it is first used.
        if (!read_file(context, f.text, &file.data)) return fail("cannot read " + f.text, line);
        out->files.push_back(file);
      } else {
        // Any other resource: a file reference or a block.
        if (peek().type == Token::string) {
          pos++;
        } else if (!skip_block()) {
          return false;
        }
      }
    }
    return true;
  }
};

}  // namespace

// Parses a whole script into *out, which is cleared first. On failure the result is false and
// out->error says why; resources completed before the error are still in *out, so callers should
// go by the return value.
bool rc_parse(const std::string& text, ReadFile read_file, void* context, Resources* out) {
  Reader r;
  r.read_file = read_file;
  r.context = context;
  // Headers shared with C code test this name to hide declarations from the resource compiler. It
  // has to be set before lex, which decides the conditionals.
  r.defines["RC_INVOKED"] = 1;
  *out = Resources();
  if (!r.lex(text, "script", 0) || !r.script(out)) {
    // The fallback covers the places that give up without recording a message.
    out->error = r.error.empty() ? "unreadable script" : r.error;
    return false;
  }
  return true;
}

}  // namespace ws
