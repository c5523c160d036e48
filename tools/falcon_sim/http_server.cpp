/*
 * Accepts loopback connections and runs a read, handle, answer loop for each one on its own
 * thread. Serve owns the loop: ReadRequest fills a request from a buffer that lives as long as the
 * connection, the handler produces the response, and its delivery mode decides whether the answer
 * is sent whole, cut or replaced by a reset. Connection hides the difference between plain sockets
 * and TLS and closes both in its destructor. Request and response memory is recycled between the
 * requests of a connection, which makes the order of moves and swaps in Serve matter.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace falcon_sim {
namespace {

// Requests larger than this are refused; far above anything the simulator is sent.
constexpr std::size_t kMaxHeadBytes = 16u << 20;
// Applies to a declared Content-Length and to the running total of a chunked body; going over it
// is answered with status 400.
constexpr std::size_t kMaxBodyBytes = 512u << 20;
// An idle keep-alive connection is closed after this long without a new request.
constexpr int kIdleSeconds = 120;

// Response buffers bigger than this are not kept for the next answer.
constexpr std::size_t kMaxSpareBytes = 64u << 20;

// The body of this thread's last response, kept for TakeResponseBuffer().
thread_local std::string spare_response_buffer;

// Keeps the larger of the two buffers, so a small answer does not displace the memory of an
// earlier big one.
void KeepResponseBuffer(std::string&& body) {
  if (body.capacity() > spare_response_buffer.capacity() && body.capacity() <= kMaxSpareBytes) {
    spare_response_buffer = std::move(body);
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Takes ownership of the descriptor and of `ssl`, which is null for a plain connection.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      // The TLS goodbye has to be written while the socket is still open, hence before the
      // shutdown and close below. After Drop() both polite steps are skipped, since they would
      // show the client an orderly end.
      if (!dropped_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (!dropped_) ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what is available into `buffer`; false at the end of the stream or on an error.
  bool ReadMore(std::string& buffer) {
    char chunk[65536];
    ssize_t n;
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, chunk, sizeof(chunk));
    } else {
      do {
        n = ::recv(fd_, chunk, sizeof(chunk), 0);
      } while (n < 0 && errno == EINTR);
    }
    // Zero is the end of the stream; negative also covers the receive timeout set in Serve, so an
    // idle connection ends the same way as a closed one.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return;
        // otherwise SIGPIPE could end the whole process.
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Writes `head` and then `body`; without TLS in one call, so that a big body is not copied.
  bool WriteAll(std::string_view head, std::string_view body) {
    // Joining costs a copy but lets the head share a TLS record with the start of the body instead
    // of travelling in one of its own.
    if (ssl_ != nullptr) {
      std::string joined;
      joined.reserve(head.size() + body.size());
      joined.append(head).append(body);
      return WriteAll(joined);
    }
    while (!head.empty() || !body.empty()) {
      iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                        {const_cast<char*>(body.data()), body.size()}};
      msghdr message{};
      // Once the head is out, only the second part is passed. With a head of 100 bytes and a body
      // of 1000, a call that sends 300 removes the whole head and 200 bytes of body, and the next
      // call offers the remaining 800.
      message.msg_iov = head.empty() ? parts + 1 : parts;
      message.msg_iovlen = head.empty() ? 1 : 2;
      ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      auto sent = static_cast<std::size_t>(n);
      std::size_t from_head = std::min(sent, head.size());
      head.remove_prefix(from_head);
      body.remove_prefix(sent - from_head);
    }
    return true;
  }

  // Ends the connection abruptly: no TLS close_notify, a reset instead of an orderly close.
  void Drop() {
    // The flag stops the destructor from ending the connection politely. The reset itself happens
    // when the destructor closes the socket: lingering switched on with a time of zero makes
    // close() discard unsent data and send a reset.
    dropped_ = true;
    linger option{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  }

 private:
  int fd_;
  SSL* ssl_;
  bool dropped_ = false;
};

std::string ToLower(std::string_view text) {
  std::string out(text);
  // The cast is needed because passing a negative char to std::tolower is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// kClosed ends the connection silently, as there may be nobody left to answer; kBad is answered
// with status 400 first.
enum class ReadStatus { kOk, kClosed, kBad };

// Reads until `buffer` holds at least `size` bytes.
bool ReadAtLeast(Connection& conn, std::string& buffer, std::size_t size) {
  while (buffer.size() < size) {
    if (!conn.ReadMore(buffer)) return false;
  }
  return true;
}

// Reads a line ending in CRLF starting at `pos`; returns the line without CRLF.
std::optional<std::string> ReadLineAt(Connection& conn, std::string& buffer, std::size_t pos) {
  while (true) {
    auto end = buffer.find("\r\n", pos);
    // Returns a copy, because a later read may reallocate `buffer` and leave a view dangling.
    if (end != std::string::npos) return buffer.substr(pos, end - pos);
    // The limit counts the bytes after `pos`, so chunks already passed do not use it up.
    if (buffer.size() - pos > kMaxHeadBytes || !conn.ReadMore(buffer)) return std::nullopt;
  }
}

// `head` ends before the blank line. "GET /a%20b?x=1 HTTP/1.1" gives the method GET, the path "/a
// b" and the raw query "x=1". On failure `req` may be partly filled.
bool ParseHead(std::string_view head, HttpRequest& req, std::string& version) {
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The first and the last space delimit the target, so stray spaces inside it stay part of it.
  // With a single space both searches find the same one and the line is refused.
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  version = std::string(request_line.substr(sp2 + 1));
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  auto q = req.target.find('?');
  // The target is split at "?" before decoding, so an encoded %3F in the path does not start a
  // query. A "+" in the path stays a plus.
  req.path = PercentDecode(std::string_view(req.target).substr(0, q), false);
  if (q != std::string::npos) {
    req.raw_query = req.target.substr(q + 1);
    req.params = ParseQuery(req.raw_query);
  }
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    if (line.empty()) continue;
    // Only the first colon separates, so a value may contain colons itself.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    req.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                             std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

// Decodes a chunked body that starts at `pos` in `buffer`; consumes it and any trailers.
ReadStatus ReadChunkedBody(Connection& conn, std::string& buffer, std::size_t pos,
                           std::string& body) {
  // Nothing is erased until the end, so `pos` stays a valid offset while the buffer grows. For
  // "5\r\nhello\r\n0\r\n\r\n" starting at 0, `pos` goes to 3 after the size line, 10 after the
  // data, 13 after the zero size and 15 after the empty line; those 15 bytes are then removed and
  // anything behind them is kept.
  while (true) {
    auto line = ReadLineAt(conn, buffer, pos);
    if (!line) return ReadStatus::kClosed;
    pos += line->size() + 2;
    std::size_t size = 0;
    // Anything after a semicolon is a chunk extension and is ignored.
    auto semi = line->find(';');
    std::string_view digits = Trim(std::string_view(*line).substr(0, semi));
    // The size is hexadecimal and must fill the whole text; an empty size fails here too.
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (ec != std::errc() || p != digits.data() + digits.size() ||
        body.size() + size > kMaxBodyBytes) {
      return ReadStatus::kBad;
    }
    if (size == 0) {
      while (true) {  // trailers up to the empty line
        auto trailer = ReadLineAt(conn, buffer, pos);
        if (!trailer) return ReadStatus::kClosed;
        pos += trailer->size() + 2;
        if (trailer->empty()) break;
      }
      buffer.erase(0, pos);
      return ReadStatus::kOk;
    }
    // The two extra bytes are the CRLF that follows the chunk's data.
    if (!ReadAtLeast(conn, buffer, pos + size + 2)) return ReadStatus::kClosed;
    body.append(buffer, pos, size);
    pos += size + 2;
  }
}

// Reads one request from the connection; leftover bytes stay in `buffer`.
ReadStatus ReadRequest(Connection& conn, std::string& buffer, HttpRequest& req, bool& keep_alive) {
  std::size_t head_end;
  // The buffer is searched before anything is read, since a client that sends requests back to
  // back may have left the next head in it already.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes) return ReadStatus::kBad;
    if (!conn.ReadMore(buffer)) return ReadStatus::kClosed;
  }
  std::string version;
  if (!ParseHead(std::string_view(buffer).substr(0, head_end), req, version)) {
    return ReadStatus::kBad;
  }
  std::size_t pos = head_end + 4;
  std::string connection = ToLower(req.Header("Connection").value_or(""));
  // HTTP/1.1 connections persist unless the client says close; HTTP/1.0 connections persist only
  // when it asks for keep-alive.
  keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                     : connection.find("keep-alive") != std::string::npos;
  // Has to happen before the body is read: a client that sent this header may hold the body back
  // until it sees the interim answer, and both sides would wait.
  if (EqualsNoCase(req.Header("Expect").value_or(""), "100-continue") &&
      !conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
    return ReadStatus::kClosed;
  }
  // Chunked encoding is checked first because it overrides Content-Length when both are present.
  if (ToLower(req.Header("Transfer-Encoding").value_or("")).find("chunked") != std::string::npos) {
    return ReadChunkedBody(conn, buffer, pos, req.body);
  }
  // Without Content-Length the request has no body.
  std::size_t length = 0;
  if (auto value = req.Header("Content-Length")) {
    auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc() || p != value->data() + value->size() || length > kMaxBodyBytes) {
      return ReadStatus::kBad;
    }
  }
  if (buffer.size() == pos + length) {
    // The usual case: the buffer holds exactly this request, so it becomes the body.
    buffer.erase(0, pos);
    // Moving hands over the buffer's memory without copying the body; Serve swaps it back after
    // the answer. The clear() gives the moved-from buffer a definite empty state.
    req.body = std::move(buffer);
    buffer.clear();
    return ReadStatus::kOk;
  }
  // Big bodies: one allocation, since touching fresh memory is what costs.
  if (buffer.capacity() < pos + length) buffer.reserve(pos + length);
  if (!ReadAtLeast(conn, buffer, pos + length)) return ReadStatus::kClosed;
  if (buffer.size() == pos + length) {
    buffer.erase(0, pos);
    req.body = std::move(buffer);
    buffer.clear();
    return ReadStatus::kOk;
  }
  // More bytes than this request needs have arrived, so the body is copied out and the rest stays
  // at the front of the buffer for the next call.
  req.body = buffer.substr(pos, length);
  buffer.erase(0, pos + length);
  return ReadStatus::kOk;
}

// Content-Length is always taken from the full body, even when Serve sends only half of it; that
// is what makes a cut body look cut to the client.
std::string ResponseHead(const HttpResponse& res, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " ";
  head += ReasonPhrase(res.status);
  head += "\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpRequest::Params(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : params) {
    // Unlike header names, parameter names are compared with their case.
    if (key == name) out.push_back(value);
  }
  return out;
}

void HttpResponse::SetHeader(std::string_view name, std::string value) {
  // Removes all headers of that name, not just the first, and the new one goes to the end of the
  // list.
  std::erase_if(headers, [&](const auto& h) { return EqualsNoCase(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string TakeResponseBuffer() {
  // Hands out the memory and leaves a fresh string behind, so that the next response body of
  // moderate size can be kept again. clear() drops the old text but keeps the capacity.
  std::string out = std::move(spare_response_buffer);
  spare_response_buffer = std::string();
  out.clear();
  return out;
}

std::string PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape that is cut short or not hexadecimal is kept as it stands. With `plus_as_space`,
    // "a%2Fb%zz+" becomes "a/b%zz " with a final space, whereas a plus written as %2B stays a plus
    // because decoded bytes skip the replacement below.
    if (c == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && p == text.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Splitting comes before decoding, so encoded separators stay inside their value: "a=1&b=x%26y"
// gives a with 1 and b with "x&y". Empty pairs, as in "a=1&&b=2", are skipped, and only the first
// "=" separates, so "a=b=c" gives a the value "b=c".
HeaderList ParseQuery(std::string_view query) {
  HeaderList out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    out.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
  }
  return out;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

// Once this returns, the socket is already listening, so clients may connect before Run() is
// called; they wait in the backlog until it accepts them.
HttpServer::HttpServer(int port, const std::optional<TlsFiles>& tls, HttpHandler handler)
    : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("cannot create a TLS context");
    ssl_ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, tls->certificate_file.c_str()) != 1) {
      throw std::runtime_error("cannot read the TLS certificate " + tls->certificate_file);
    }
    // The certificate has to be loaded first, because the check compares the key with it.
    if (SSL_CTX_use_PrivateKey_file(ctx, tls->private_key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      throw std::runtime_error("cannot use the TLS private key " + tls->private_key_file);
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("cannot create a socket");
  int one = 1;
  // Lets a restarted server bind the same port while connections of the previous one are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  socklen_t len = sizeof(addr);
  // With port 0 the system chose the number, so it is read back from the socket for port().
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

HttpServer::~HttpServer() {
  Stop();
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void HttpServer::Stop() {
  // The exchange lets only the first call close the socket, so Stop() may be called again, as the
  // destructor does. The flag is set before the shutdown wakes accept4, which lets Run() recognise
  // the failure as a stop.
  if (!stopping_.exchange(true) && listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
}

void HttpServer::Run() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // When descriptors have run out, the waiting connection stays queued and accept4 would
        // fail again at once; the pause avoids a busy loop until other connections release some.
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      break;
    }
    std::thread([this, fd] { Serve(fd); }).detach();
  }
}

void HttpServer::Serve(int fd) {
  int one = 1;
  // Sends small answers at once instead of holding them back to be merged with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval idle{kIdleSeconds, 0};
  // Set before the TLS handshake so that a silent client cannot hold the thread there either. It
  // limits each single receive, not a request as a whole.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
  SSL* ssl = nullptr;
  if (ssl_ctx_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      // No Connection exists yet to own these, so this path releases both itself.
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
      return;
    }
  }
  Connection conn(fd, ssl);
  // Declared outside the loop because it may carry the start of the next request.
  std::string buffer;
  while (true) {
    HttpRequest req;
    bool keep_alive = false;
    ReadStatus status = ReadRequest(conn, buffer, req, keep_alive);
    if (status == ReadStatus::kClosed) break;
    if (status == ReadStatus::kBad) {
      HttpResponse bad;
      bad.status = 400;
      bad.body = "bad request";
      // After a malformed request it is unknown where the next one would begin, so the connection
      // cannot be reused.
      conn.WriteAll(ResponseHead(bad, false) + bad.body);
      break;
    }
    HttpResponse res = handler_(req);
    if (res.delivery == Delivery::kDrop) {
      conn.Drop();
      break;
    }
    if (res.delivery == Delivery::kCutBody) {
      // An orderly close after half the body: the client sees the data, then the end.
      conn.WriteAll(ResponseHead(res, false) + res.body.substr(0, res.body.size() / 2));
      break;
    }
    if (!conn.WriteAll(ResponseHead(res, keep_alive), res.body) || !keep_alive) break;
    // The handler runs on this same thread, so its next TakeResponseBuffer() call finds this
    // memory. The move must come after the write above, which still needs the body.
    KeepResponseBuffer(std::move(res.body));
    // The request's body took over the read buffer; hand its memory back for the next request.
    if (buffer.empty()) {
      buffer.swap(req.body);
      buffer.clear();
    }
  }
  if (ssl != nullptr) ERR_clear_error();
}

}  // namespace falcon_sim
