/*
 * Answers feed downloads and telemetry posts out of one shared SimState, which supplies the key
 * check, the feed on offer, the scripted faults and the request log. A feed request has to pass
 * the format and key checks before it asks for a fault; it is logged next, then delayed, and only
 * then answered, a GET body being streamed from disk after the handler has returned. Telemetry
 * follows much the same course but also stores the body it received. The admin handlers read and
 * change that same state, so what a test sets there shapes later answers.
 */
#include "feed_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace zorvik_sim {
namespace {

using Json = nlohmann::json;

constexpr char kFeedPath[] = "/feeds/download/full";
constexpr char kTelemetryPath[] = "/integrations/telemetry";
constexpr char kTargetFormat[] = "CSFALCONAPI";
constexpr char kFeedContentType[] = "application/octet-stream";
constexpr std::size_t kStreamPiece = 64 * 1024;

// Header values that are credentials; the log keeps the header but never its value.
bool IsSecretHeader(const std::string& name) {
  static const std::set<std::string, httplib::detail::ci> kSecret{"X-API-Key", "Authorization",
                                                                  "Proxy-Authorization", "Cookie"};
  return kSecret.contains(name);
}

// The server files the peer's and its own address among the headers; they were not sent.
bool IsAddressPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Repeated headers are joined into one string: Accept sent as a and again as b is shown as "a, b".
// The redaction comes before the joining, so a repeated credential header shows the placeholder
// twice and no value.
Json HeadersToJson(const httplib::Headers& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) {
    if (IsAddressPseudoHeader(name)) continue;
    std::string shown = IsSecretHeader(name) ? "[redacted]" : value;
    auto it = out.find(name);
    if (it == out.end()) {
      out[name] = shown;
    } else {
      *it = it->get<std::string>() + ", " + shown;
    }
  }
  return out;
}

// The first value of a name is stored as a plain string and turns into an array when a second
// arrives: a=1&a=2 gives ["1","2"], while a=1 alone gives "1". Readers of the log must expect both
// shapes.
Json QueryToJson(const httplib::Params& params) {
  Json out = Json::object();
  for (const auto& [name, value] : params) {
    if (!out.contains(name)) {
      out[name] = value;
    } else {
      if (!out[name].is_array()) out[name] = Json::array({out[name]});
      out[name].push_back(value);
    }
  }
  return out;
}

std::optional<std::string> ApiKeyOf(const httplib::Request& req) {
  if (!req.has_header("X-API-Key")) return std::nullopt;
  return req.get_header_value("X-API-Key");
}

Json RequestEntry(const httplib::Request& req, KeyCheck key) {
  return Json{{"method", req.method},
              {"path", req.path},
              {"target", req.target},
              {"query", QueryToJson(req.params)},
              {"headers", HeadersToJson(req.headers)},
              {"api_key", KeyCheckName(key)},
              {"body_bytes", req.body.size()}};
}

void SetJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SetError(httplib::Response& res, int status, const std::string& message) {
  SetJson(res, status, Json{{"error", message}});
}

// An open feed file read piece by piece at the offsets the server asks for.
class FeedStream {
 public:
  static std::unique_ptr<FeedStream> Open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<FeedStream>(new FeedStream(fd, static_cast<std::size_t>(st.st_size)));
  }
  ~FeedStream() { ::close(fd_); }
  FeedStream(const FeedStream&) = delete;
  FeedStream& operator=(const FeedStream&) = delete;

  std::size_t size() const { return size_; }

  // Reads up to `length` bytes at `offset` into the stream's buffer; 0 at the end or on error.
  std::string_view Read(std::size_t offset, std::size_t length) {
    buffer_.resize(std::min(length, kStreamPiece));
    // pread leaves the descriptor's position alone, so the offset passed in is all that decides
    // what is read. The view returned points into buffer_ and holds only until the next Read.
    ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
    return n > 0 ? std::string_view(buffer_.data(), static_cast<std::size_t>(n))
                 : std::string_view();
  }

 private:
  FeedStream(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
  std::vector<char> buffer_;
};

class Routes {
 public:
  Routes(SimState& state) : state_(state) {}

  void FeedRequest(const httplib::Request& req, httplib::Response& res) {
    bool head = req.method == "HEAD";
    // The key is judged before the format is looked at, so that the entry for a 400 carries the
    // verdict too.
    KeyCheck key = state_.CheckApiKey(ApiKeyOf(req));
    Json entry = RequestEntry(req, key);
    if (req.get_param_value("targetFormat") != kTargetFormat ||
        req.get_param_value_count("targetFormat") != 1) {
      Finish(entry, 400, std::nullopt);
      return SetError(res, 400, "unsupported targetFormat");
    }
    if (key != KeyCheck::kValid) {
      Finish(entry, 401, std::nullopt);
      return SetError(res, 401, "invalid API key");
    }
    // Requests refused above have returned by now and so do not ask for a fault. HEAD and GET ask
    // under separate endpoints.
    std::optional<Fault> fault = state_.NextFault(head ? Endpoint::kHead : Endpoint::kGet);
    Fault plan = fault.value_or(Fault{});
    std::optional<FeedInfo> feed = state_.Feed();
    int status = plan.status.value_or(200);
    bool answers_without_feed = plan.status || plan.empty_body || (head && plan.file_uris);
    if (!feed && !answers_without_feed) status = 404;
    Finish(entry, status, fault);
    if (!state_.Pause(plan.delay)) return SetError(res, 503, "shutting down");
    if (status != 200) {
      return SetError(res, status, feed ? "simulated failure" : "no feed on offer");
    }
    if (head) return AnswerHead(res, plan, *feed);
    if (plan.empty_body) return res.set_content("", kFeedContentType);
    StreamFeed(res, plan, feed->path);
  }

  void Telemetry(const httplib::Request& req, httplib::Response& res) {
    KeyCheck key = state_.CheckApiKey(ApiKeyOf(req));
    Json entry = RequestEntry(req, key);
    std::optional<Fault> fault;
    if (key == KeyCheck::kValid) fault = state_.NextFault(Endpoint::kTelemetry);
    Fault plan = fault.value_or(Fault{});
    int status = key == KeyCheck::kValid ? plan.status.value_or(200) : 401;
    std::int64_t seq = Finish(entry, status, fault);
    // A body that is not JSON is no error here: json becomes null and body keeps the text. The
    // record is made for refused requests as well, and seq ties it to its entry in the request
    // log.
    Json parsed = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    state_.RecordTelemetry(Json{{"seq", seq},
                                {"headers", entry["headers"]},
                                {"api_key", KeyCheckName(key)},
                                {"status", status},
                                {"body", req.body},
                                {"json", parsed.is_discarded() ? Json(nullptr) : parsed}});
    if (!state_.Pause(plan.delay)) return SetError(res, 503, "shutting down");
    if (status == 401) return SetError(res, 401, "invalid API key");
    if (status != 200) return SetError(res, status, "simulated failure");
    SetJson(res, 200, Json::object());
  }

  // Anything outside the known paths is logged too: a wrong URL is a finding for the test.
  // The server calls this for every answer of status 400 or more; the handlers above always
  // give theirs a body, so an empty one marks a request no route took.
  void Unrouted(const httplib::Request& req, httplib::Response& res) {
    // Admin paths stay out of the request log, so a test's own mistyped admin call does not show
    // up among the client's requests.
    if (!res.body.empty() || req.path.starts_with("/_sim/")) return;
    Json entry = RequestEntry(req, state_.CheckApiKey(ApiKeyOf(req)));
    Finish(entry, res.status, std::nullopt);
    if (res.body.empty()) SetError(res, res.status, "no such endpoint");
  }

 private:
  // Completes the entry in place and returns the number the log gave it. The fault member is null
  // when none applied, so it is present in every entry.
  std::int64_t Finish(Json& entry, int status, const std::optional<Fault>& fault) {
    entry["status"] = status;
    entry["fault"] = fault ? FaultToJson(*fault) : Json(nullptr);
    return state_.LogRequest(entry);
  }

  static void AnswerHead(httplib::Response& res, const Fault& plan, const FeedInfo& feed) {
    // A scripted list replaces the feed's own URI altogether. Each URI becomes a separate
    // X-File-Uri header, so two entries send the header twice and an empty list sends none.
    std::vector<std::string> uris = plan.file_uris.value_or(std::vector{feed.file_uri});
    for (const auto& uri : uris) res.headers.emplace("X-File-Uri", uri);
    res.status = 200;
  }

  void StreamFeed(httplib::Response& res, const Fault& plan, const std::filesystem::path& path) {
    // Opened before any status is set, so a missing file can still be answered with 500. The
    // pointer is shared because httplib stores the provider in a std::function, which needs a
    // copyable lambda; that copy keeps the descriptor open until the transfer ends.
    std::shared_ptr<FeedStream> stream = FeedStream::Open(path);
    if (!stream) {
      std::fprintf(stderr, "zorvik-sim: cannot open feed file %s\n", path.c_str());
      return SetError(res, 500, "feed file unreadable");
    }
    res.status = 200;
    res.set_content_provider(
        stream->size(), kFeedContentType,
        [this, stream, plan](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Returning false breaks off the response after the full size has been announced, so the
          // client sees a truncated body. With drop_after_bytes at 100000, no trickling and a
          // larger feed, full reads send 65536 bytes, then 34464, and the call at offset 100000
          // stops.
          if (plan.drop_after_bytes && offset >= *plan.drop_after_bytes) return false;
          std::size_t piece = std::min(length, kStreamPiece);
          if (plan.trickle_bytes > 0) piece = std::min(piece, plan.trickle_bytes);
          // Cannot wrap below zero: the check at the top has already returned for an offset at or
          // past the limit.
          if (plan.drop_after_bytes) piece = std::min(piece, *plan.drop_after_bytes - offset);
          if (plan.trickle_delay.count() > 0 && !state_.Pause(plan.trickle_delay)) return false;
          // Checked for each piece, so an untrickled download ends on shutdown as well.
          if (state_.Stopping()) return false;
          std::string_view data = stream->Read(offset, piece);
          // An empty read means an error or a file that has shrunk since it was opened; going on
          // would never reach the announced size.
          return !data.empty() && sink.write(data.data(), data.size());
        });
  }

  SimState& state_;
};

Json FeedJson(const FeedInfo& feed) {
  std::error_code ec;
  auto size = std::filesystem::file_size(feed.path, ec);
  return Json{{"path", feed.path.string()},
              {"file_uri", feed.file_uri},
              {"size", ec ? Json(nullptr) : Json(size)}};
}

// On nullopt the 400 is already in the response and the caller just returns. Any JSON value
// passes, so the callers check its shape.
std::optional<Json> ParseBody(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    SetError(res, 400, "the body is not JSON");
    return std::nullopt;
  }
  return body;
}

void RegisterAdmin(httplib::Server& server, SimState& state) {
  server.Get("/_sim/health", [](const httplib::Request&, httplib::Response& res) {
    SetJson(res, 200, Json{{"ok", true}});
  });
  server.Get("/_sim/feed", [&state](const httplib::Request&, httplib::Response& res) {
    auto feed = state.Feed();
    if (!feed) return SetError(res, 404, "no feed on offer");
    SetJson(res, 200, FeedJson(*feed));
  });
  server.Put("/_sim/feed", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = ParseBody(req, res);
    if (!body) return;
    // is_object and contains come first because operator[] throws on a non-object such as an array
    // and would insert a null member for a missing key.
    if (!body->is_object() || !body->contains("file") || !(*body)["file"].is_string() ||
        (body->contains("file_uri") && !(*body)["file_uri"].is_string())) {
      return SetError(res, 400, R"(expected {"file": "<name>", "file_uri": "<optional>"})");
    }
    auto feed = state.SelectFeed((*body)["file"].get<std::string>(),
                                 body->value("file_uri", std::string()));
    if (!feed) return SetError(res, 400, feed.error());
    SetJson(res, 200, FeedJson(*feed));
  });
  server.Get("/_sim/faults", [&state](const httplib::Request&, httplib::Response& res) {
    SetJson(res, 200, state.PendingFaults());
  });
  server.Post("/_sim/faults", [&state](const httplib::Request& req, httplib::Response& res) {
    auto body = ParseBody(req, res);
    if (!body) return;
    // The body is parsed as a whole before anything is added, so a rejected one leaves the pending
    // faults as they were.
    auto faults = ParseFaults(*body);
    if (!faults) return SetError(res, 400, faults.error());
    state.AddFaults(std::move(*faults));
    SetJson(res, 200, state.PendingFaults());
  });
  server.Delete("/_sim/faults", [&state](const httplib::Request&, httplib::Response& res) {
    state.ClearFaults();
    SetJson(res, 200, Json::array());
  });
  server.Get("/_sim/requests", [&state](const httplib::Request&, httplib::Response& res) {
    SetJson(res, 200, state.Requests());
  });
  server.Delete("/_sim/requests", [&state](const httplib::Request&, httplib::Response& res) {
    state.ClearRequests();
    SetJson(res, 200, Json::array());
  });
  server.Get("/_sim/telemetry", [&state](const httplib::Request&, httplib::Response& res) {
    SetJson(res, 200, state.Telemetry());
  });
  server.Delete("/_sim/telemetry", [&state](const httplib::Request&, httplib::Response& res) {
    state.ClearTelemetry();
    SetJson(res, 200, Json::array());
  });
  server.Post("/_sim/reset", [&state](const httplib::Request&, httplib::Response& res) {
    state.Reset();
    SetJson(res, 200, Json{{"ok", true}});
  });
}

}  // namespace

void RegisterRoutes(httplib::Server& server, SimState& state, const ServerSettings& settings) {
  // Each handler's copy of the pointer keeps Routes alive as long as the server holds the
  // handlers, well after this function has returned.
  auto routes = std::make_shared<Routes>(state);
  // HEAD requests reach the GET handlers.
  server.Get(kFeedPath, [routes](const httplib::Request& req, httplib::Response& res) {
    routes->FeedRequest(req, res);
  });
  server.Post(kTelemetryPath, [routes](const httplib::Request& req, httplib::Response& res) {
    routes->Telemetry(req, res);
  });
  server.set_error_handler([routes](const httplib::Request& req, httplib::Response& res) {
    routes->Unrouted(req, res);
  });
  RegisterAdmin(server, state);
  if (settings.log_requests) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      if (req.path.starts_with("/_sim/")) return;
      std::fprintf(stderr, "zorvik-sim: %s %s -> %d\n", req.method.c_str(), req.target.c_str(),
                   res.status);
    });
  }
}

}  // namespace zorvik_sim
