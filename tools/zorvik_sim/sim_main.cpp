// zorvik-sim: serves the Zorvik feed download and telemetry endpoints on 127.0.0.1 until it
// receives SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "feed_server.h"
#include "sim_options.h"
#include "sim_state.h"

namespace {

std::unique_ptr<httplib::Server> MakeServer(const zorvik_sim::SimOptions& options) {
  if (options.tls_cert) {
    return std::make_unique<httplib::SSLServer>(options.tls_cert->c_str(),
                                                options.tls_key->c_str());
  }
  return std::make_unique<httplib::Server>();
}

int Bind(httplib::Server& server, int port) {
  constexpr char kLoopback[] = "127.0.0.1";
  if (port == 0) return server.bind_to_any_port(kLoopback);
  return server.bind_to_port(kLoopback, port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = zorvik_sim::ParseSimOptions(std::span<char* const>(argv + 1, argc - 1));
  if (!options) {
    std::fputs(options.error().message.c_str(), options.error().code == 0 ? stdout : stderr);
    return options.error().code;
  }
  // A client that gives up on a delayed answer closes its end; writing to it must fail the
  // write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zorvik_sim::SimState state(options->api_key, options->feed_dir);
  if (options->feed) state.SetFeed(*options->feed, options->file_uri);
  state.AddFaults(options->faults);

  auto server = MakeServer(*options);
  if (!server->is_valid()) {
    std::fputs("zorvik-sim: cannot load the TLS certificate or key\n", stderr);
    return 1;
  }
  int threads = options->threads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  zorvik_sim::RegisterRoutes(*server, state, {.log_requests = !options->quiet});
  int port = Bind(*server, options->port);
  if (port < 0) {
    std::fprintf(stderr, "zorvik-sim: cannot listen on 127.0.0.1:%d\n", options->port);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::atomic<bool> listen_ended{false};
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    state.Stop();
    // A signal that arrives before the accept loop runs must still end it.
    while (!server->is_running() && !listen_ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->stop();
  });
  bool clean = server->listen_after_bind();
  listen_ended = true;
  if (!state.Stopping()) kill(getpid(), SIGTERM);
  stopper.join();
  return clean || state.Stopping() ? 0 : 1;
}
