#include "auth/seed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "auth/password.h"
#include "common/log.h"

namespace tidewell::auth {
namespace {

struct User {
  std::string hash, role;
};

class SeedAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/tw-seed-XXXXXX";
    dir_ = ::mkdtemp(pattern.data());
    auto opened = db::DB::Open(dir_ + "/app.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->RunMigrations().has_value());
    logFile_.reset(std::tmpfile());  // NOLINT(cppcoreguidelines-owning-memory)
    ASSERT_NE(logFile_, nullptr);
    log::SetOutputFd(::fileno(logFile_.get()));
  }
  void TearDown() override {
    log::SetOutputFd(2);
    logFile_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::optional<User> Find(const std::string& name) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT password_hash, role FROM users WHERE username = ?");
    stmt->Bind(1, name);
    if (!*stmt->Step()) return std::nullopt;
    return User{stmt->Text(0), stmt->Text(1)};
  }

  int64_t CountUsers() {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT COUNT(*) FROM users");
    EXPECT_TRUE(*stmt->Step());
    return stmt->Int(0);
  }

  std::string LogText() {
    log::Flush();
    std::fflush(logFile_.get());
    std::string out;
    char buf[1024];
    const off_t size = ::lseek(::fileno(logFile_.get()), 0, SEEK_END);
    for (off_t at = 0; at < size;) {
      const ssize_t n = ::pread(::fileno(logFile_.get()), buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<db::DB> db_;
  struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }  // NOLINT(cppcoreguidelines-owning-memory)
  };
  std::unique_ptr<FILE, FileClose> logFile_;
};

TEST_F(SeedAdminTest, CreatesTheAccountOnceAndNeverOverwritesIt) {
  ASSERT_TRUE(SeedAdmin(*db_, "root", "first-pass").has_value());
  auto user = Find("root");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->role, "admin");
  EXPECT_TRUE(VerifyPassword(user->hash, "first-pass"));
  const std::string log = LogText();
  EXPECT_NE(log.find(R"("msg":"admin user created","username":"root")"), std::string::npos) << log;

  ASSERT_TRUE(SeedAdmin(*db_, "root", "second-pass").has_value());
  ASSERT_TRUE(SeedAdmin(*db_, "root", "").has_value());  // exists: no password needed
  EXPECT_EQ(CountUsers(), 1);
  EXPECT_EQ(Find("root")->hash, user->hash);
  EXPECT_EQ(LogText(), log);  // nothing more logged
}

TEST_F(SeedAdminTest, EmptyNameMeansAdmin) {
  ASSERT_TRUE(SeedAdmin(*db_, "", "pw").has_value());
  EXPECT_TRUE(Find("admin").has_value());
}

TEST_F(SeedAdminTest, RefusalsCreateNothing) {
  auto none = SeedAdmin(*db_, "admin", "");
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message().find("no admin password configured"), std::string::npos);

  auto tooLong = SeedAdmin(*db_, "admin", std::string(73, 'p'));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_TRUE(tooLong.error().is(kPasswordTooLong));

  EXPECT_EQ(CountUsers(), 0);
  EXPECT_EQ(LogText(), "");
}

TEST_F(SeedAdminTest, DatabaseErrorsAreReturned) {
  ASSERT_TRUE(db::Exec(*db_, "DROP TABLE users").has_value());
  auto result = SeedAdmin(*db_, "admin", "pw");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("users"), std::string::npos) << result.error().message();
}

}  // namespace
}  // namespace tidewell::auth
