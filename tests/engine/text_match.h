// Pattern replacement for comparing logs and reports whose stamps and
// figures vary, on the C library's extended regular expressions.
#pragma once

#include <regex.h>

#include <initializer_list>
#include <string>
#include <vector>

// text with every match of the extended regular expression replaced by
// `with`; "bad pattern" when the pattern does not compile.
inline std::string replace_matches(const std::string &text, const char *pattern, const std::string &with) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return "bad pattern";
  std::string out;
  const char *p = text.c_str();
  regmatch_t m;
  for (int flags = 0; *p && regexec(&re, p, 1, &m, flags) == 0; flags = REG_NOTBOL) {
    if (m.rm_eo == 0) {  // an empty match at p: keep the character
      out += *p++;
      continue;
    }
    out.append(p, size_t(m.rm_so));
    out += with;
    p += m.rm_eo;
  }
  out += p;
  regfree(&re);
  return out;
}

// For every line of text that the extended regular expression matches as a
// whole line, the sub-matches numbered in `groups` joined by `join`.
inline std::vector<std::string> line_groups(const std::string &text, const char *pattern,
                                            std::initializer_list<int> groups, const std::string &join) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NEWLINE) != 0) return {"bad pattern"};
  std::vector<std::string> found;
  std::vector<regmatch_t> m(re.re_nsub + 1);
  for (const char *p = text.c_str(); *p && regexec(&re, p, m.size(), m.data(), 0) == 0 && m[0].rm_eo > 0;
       p += m[0].rm_eo) {
    std::string joined;
    bool first = true;
    for (int g : groups) {
      if (!first) joined += join;
      first = false;
      if (g >= 0 && size_t(g) < m.size() && m[size_t(g)].rm_so >= 0)
        joined.append(p + m[size_t(g)].rm_so, size_t(m[size_t(g)].rm_eo - m[size_t(g)].rm_so));
    }
    found.push_back(joined);
  }
  regfree(&re);
  return found;
}
