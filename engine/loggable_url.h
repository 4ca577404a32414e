// URLs and paths as the trace log may show them.
#pragma once

#include <string>

// A URL without user info and query, which can carry credentials.
inline std::string LoggableUrl(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t host = scheme + 3;
  const size_t path = text.find('/', host);
  const size_t at = text.rfind('@', path == std::string::npos ? text.size() : path);
  if (at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
  return text;
}
