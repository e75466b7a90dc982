// The real front door (api::NewServer) over a scratch data directory with a
// migrated database and one administrator, driven in-process: a request is
// routed through the whole middleware chain and its handler on the calling
// thread, without sockets. Event streams see a client that is already gone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/router.h"
#include "auth/jwt.h"
#include "auth/password.h"
#include "common/json.h"
#include "config/config.h"
#include "db/db.h"
#include "http/internal.h"
#include "scratch.h"

namespace tidewell::fuzz {

struct Answer {
  int status = 0;
  std::string contentType;
  std::string body;  // the collected pieces; file ranges are left out
};

class FrontDoor {
 public:
  FrontDoor() {
    // The request log goes to standard output; a fuzz run has no use for it.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Check(null >= 0 && ::dup2(null, STDOUT_FILENO) >= 0);
    ::close(null);

    cfg_.DataDir = ScratchDir() + "/data";
    cfg_.Addr = "127.0.0.1:0";
    cfg_.Auth.JWTSecret = "fuzzing-secret";
    Check(cfg_.EnsureDirs().has_value());
    auto opened = db::DB::Open(cfg_.DBPath());
    Check(opened.has_value());
    db_ = std::move(*opened);
    Check(db_->RunMigrations().has_value());
    auto hash = auth::HashPassword("fuzz pass");
    Check(hash.has_value());
    Check(db::Exec(*db_, "INSERT INTO users (username, password_hash, role) VALUES (?, ?, ?)",
                   "admin", *hash, "admin")
              .has_value());
    server_ = std::make_unique<api::Server>(api::NewServer(cfg_, *db_, nullptr));
    auto token = auth::JWTManager(cfg_.Auth.JWTSecret, 1).Generate(1, "admin", "admin");
    Check(token.has_value());
    cookie_ = "tw_token=" + token->token;
  }

  db::DB& db() { return *db_; }

  // Routes one request; `target` is the raw request URI. `extra` fields go
  // after the Host and cookie fields (and replace the JSON Content-Type of
  // a body when they name one).
  Answer Call(std::string_view method, std::string_view target, std::string_view body,
              bool signedIn, const std::vector<http::HeaderField>& extra = {}) {
    http::Request req;
    req.method = method;
    req.target = target;
    req.proto = "HTTP/1.1";
    req.host = "127.0.0.1";
    req.headers.Add("Host", "127.0.0.1");
    if (signedIn) req.headers.Add("Cookie", cookie_);
    for (const auto& f : extra) req.headers.Add(f.name, f.value);
    if (!body.empty()) {
      if (!req.headers.Has("Content-Type")) req.headers.Add("Content-Type", "application/json");
      req.contentLength = body.size();
    }
    const size_t q = target.find('?');
    const std::string_view rawPath = target.substr(0, q);
    if (q != std::string_view::npos) req.rawQuery = target.substr(q + 1);
    req.path = http::PercentDecode(rawPath, false).value_or(std::string(rawPath));
    req.body = body;
    req.remoteAddr = "127.0.0.1:40000";
    req.peerAddr = "127.0.0.1";

    http::Response res;
    GoneClient conn;
    http::Exchange ex{req, res, conn};
    boost::asio::io_context io;
    std::exception_ptr fault;
    boost::asio::co_spawn(io, http::Dispatch(*server_->Handler(), ex),
                          [&fault](std::exception_ptr e) { fault = e; });
    io.run();
    if (fault) std::rethrow_exception(fault);

    Answer out;
    out.status = res.status() == 0 ? 200 : res.status();
    out.contentType = res.headers().Value("Content-Type");
    for (const auto& piece : res.pending()) {
      if (const auto* s = std::get_if<std::string>(&piece)) out.body += *s;
      if (const auto* v = std::get_if<std::string_view>(&piece)) out.body += *v;
    }
    return out;
  }

  // The checks every answer must pass: no server fault, and a JSON answer
  // that is JSON, with an "error" text on every failure.
  static void CheckAnswer(const Answer& a) {
    Check(a.status >= 200 && a.status < 600);
    Check(a.status != 500);
    if (a.contentType.starts_with("application/json") && !a.body.empty()) {
      Json parsed = Json::parse(a.body, nullptr, false);
      Check(!parsed.is_discarded());
      if (a.status >= 400) Check(parsed.is_object() && parsed["error"].is_string());
    }
  }

 private:
  // A client that went away before the answer: streams end at once.
  class GoneClient : public http::StreamConnection {
   public:
    http::Task<bool> Flush(http::Response&) override { co_return false; }
    http::Task<http::WaitResult> Wait(http::Wakeup&, std::chrono::steady_clock::duration) override {
      co_return http::WaitResult::kClosed;
    }
    bool Closed() const override { return true; }
    // The body is filled in before dispatch.
    http::Task<bool> ReadBody(http::Request&, http::Response&, uint64_t) override {
      co_return true;
    }
  };

  config::Config cfg_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<api::Server> server_;
  std::string cookie_;
};

}  // namespace tidewell::fuzz
