// Verbose protocol tracing for calls made with the debug switch: libcurl's trace of
// connections, TLS and the HTTP/1.1 and HTTP/2 exchange, written to standard error.
//
// Credentials never reach the trace: the values of Authorization, Proxy-Authorization,
// X-Api-Key, Cookie and Set-Cookie and the passwords in URLs are masked; bodies are not traced.
//
// Stateless; safe from any thread (each chunk goes out in one write).
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace zf::rest {

// `text` with the values of credential-bearing headers and URL passwords masked.
std::string RedactTrace(std::string_view text);

// A CURLOPT_DEBUGFUNCTION that writes the redacted trace to standard error.
int WriteDebugTrace(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user);

}  // namespace zf::rest
