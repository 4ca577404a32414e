// The argument table: the process form, key tokens with the values after them; the in-process
// form, pairs of blank-separated tokens.
#include "host/player_app_args.h"

void SplitWString(std::vector<std::u16string>* out, const std::u16string& text,
                  const std::u16string& sep) {
  if (sep.empty()) {
    out->push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t at = text.find(sep); at != std::u16string::npos; at = text.find(sep, start)) {
    out->push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out->push_back(text.substr(start));
}

void ParseCommandLineArgs(const std::vector<std::u16string>& argv, PlayerAppArgs* args) {
  std::u16string key;
  // argv[0] is the program's path, which on this system begins with "/" like a key.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::u16string& token = argv[i];
    const bool dash = !token.empty() && (token[0] == u'-' || token[0] == u'/');
    if (dash) {
      if (token.size() > 2) {
        key = token.substr(1);
        (*args)[key].clear();
      }
      continue;
    }
    if (!key.empty()) (*args)[key] = token;
  }
}

void ParseInProcessArgs(const std::u16string& cmdline, PlayerAppArgs* args) {
  std::vector<std::u16string> tokens;
  SplitWString(&tokens, cmdline, u" ");
  for (size_t i = 0; i < tokens.size(); i += 2) {
    if (tokens[i].find(u'/') == std::u16string::npos) continue;
    (*args)[tokens[i].substr(1)] = i + 1 < tokens.size() ? tokens[i + 1] : std::u16string();
  }
}
