// textmatch.h - checks of printed text: whether all of it matches a POSIX extended regular expression, and the
// replacement of placeholders in expected text.
// The C library's <regex.h> rather than <regex>: the tests' patterns are simple, and std::regex costs each file that
// uses it many seconds of compile time (and false warnings in instrumented builds).
#ifndef VEKUNZ_TEXTMATCH_H
#define VEKUNZ_TEXTMATCH_H

#include <regex.h>
#include <string>
#include <vector>

// True when pattern matches all of text. A '.' or a bracket expression does not match a newline; a '\n' written in
// the pattern does. groups, when given, receives what each parenthesised group matched, from the first ("" for one
// that took no part).
inline bool full_match(const std::string &text, const std::string &pattern,
                       std::vector<std::string> *groups = nullptr) {
  regex_t re;
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NEWLINE) != 0)
    return false;
  std::vector<regmatch_t> m(re.re_nsub + 1);
  // The leftmost-longest match from the start covers the whole text whenever any match does.
  bool whole = regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0 && m[0].rm_so == 0 &&
               static_cast<size_t>(m[0].rm_eo) == text.size() && text.find('\0') == std::string::npos;
  if (whole && groups) {
    groups->clear();
    for (size_t i = 2; i < m.size(); i++)
      groups->push_back(m[i].rm_so < 0 ? "" : text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
  }
  regfree(&re);
  return whole;
}

// s with every what replaced by by, left to right.
inline std::string replaced(std::string s, const std::string &what, const std::string &by) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + by.size()))
    s.replace(at, what.size(), by);
  return s;
}

#endif
