// A scripted HTTP server on 127.0.0.1 for the Falcon client tests.
//
// Each route (method and path) answers from its own programmed list of answers, in order; the
// last answer repeats once the list is used up. A request to a route without a script gets
// status 599. Every request is recorded with its raw target, headers and body. The server runs
// on its own thread from construction until Stop() or destruction; all members are
// thread-safe.
#pragma once

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zf::testing {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query exactly as sent
  std::string body;
  httplib::Headers headers;

  // The raw query string: everything after the first "?", or "" when there is none.
  std::string Query() const {
    auto pos = target.find('?');
    return pos == std::string::npos ? std::string() : target.substr(pos + 1);
  }
  bool HasQuery() const { return target.find('?') != std::string::npos; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class ScriptedServer {
 public:
  ScriptedServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Answer(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    // One request per connection: stopping never waits for idle keep-alive connections.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ScriptedServer() { Stop(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Stops answering; later requests fail to connect.
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces the answers of a route (answers not yet given are dropped).
  void Script(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    scripts_[{method, path}] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
  }
  // Appends answers to a route's list.
  void Append(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[{method, path}];
    queue.insert(queue.end(), answers.begin(), answers.end());
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res) {
    ScriptedAnswer answer{599, "unscripted request"};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.target, req.body, req.headers});
      auto it = scripts_.find({req.method, req.path});
      if (it != scripts_.end() && !it->second.empty()) {
        answer = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> scripts_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace zf::testing
