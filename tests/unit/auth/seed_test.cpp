/*
 * Runs SeedAdmin against a real database in a scratch folder and judges it by the users row it
 * leaves, the error it returns and the records it logs. The fixture migrates a new database for
 * each test and sends the logger to a temporary file, which the tests read back as text. That text
 * only grows within a test, so a test keeps the earlier text or its length and looks at what a
 * later call added. Passwords are checked through VerifyPassword, since a salted hash can't be
 * predicted.
 */
#include "auth/seed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/password.h"
#include "common/log.h"

namespace tidewell::auth {
namespace {

struct User {
  std::string hash, role;
};

config::AuthConfig Auth(std::string user, std::string pass, std::string passFile = "") {
  config::AuthConfig auth;
  auth.AdminUser = std::move(user);
  auth.AdminPass = std::move(pass);
  auth.AdminPassFile = std::move(passFile);
  return auth;
}

class SeedAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/tw-seed-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable string.
    dir_ = ::mkdtemp(pattern.data());
    auto opened = db::DB::Open(dir_ + "/app.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->RunMigrations().has_value());
    logFile_.reset(std::tmpfile());  // NOLINT(cppcoreguidelines-owning-memory)
    ASSERT_NE(logFile_, nullptr);
    // Redirected only after the migrations, so that anything they might log stays out of the text
    // the tests compare; RefusalsCreateNothing expects an empty log.
    log::SetOutputFd(::fileno(logFile_.get()));
  }
  // The logger goes back to standard error before its file is closed, so that no record is written
  // to a closed descriptor. The database is let go before its folder is removed.
  void TearDown() override {
    log::SetOutputFd(2);
    logFile_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Gives the first row with that name, or nullopt when Step finds no row. It reads the table
  // directly, so the result doesn't depend on SeedAdmin's own answer.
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

  // Gives everything logged since SetUp. Flush comes first so that queued records are in the file.
  // pread takes its own offset, and lseek leaves the shared one at the end, where the next record
  // belongs, so reading between calls doesn't make later records overwrite earlier ones.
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
  ASSERT_TRUE(SeedAdmin(*db_, Auth("root", "first-pass")).has_value());
  auto user = Find("root");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->role, "admin");
  EXPECT_TRUE(VerifyPassword(user->hash, "first-pass"));
  const std::string log = LogText();
  EXPECT_NE(log.find(R"("msg":"admin user created","username":"root")"), std::string::npos) << log;

  ASSERT_TRUE(SeedAdmin(*db_, Auth("root", "first-pass")).has_value());
  ASSERT_TRUE(SeedAdmin(*db_, Auth("root", "")).has_value());  // exists: no password needed
  EXPECT_EQ(LogText(), log);                                   // nothing more logged

  // Another password is not applied; one record says so, without it.
  ASSERT_TRUE(SeedAdmin(*db_, Auth("root", "second-pass")).has_value());
  EXPECT_EQ(CountUsers(), 1);
  // Hashing draws a new salt, so even storing the same password again would change this text.
  // Equal hashes show that the row was left alone.
  EXPECT_EQ(Find("root")->hash, user->hash);
  const std::string more = LogText().substr(log.size());
  EXPECT_NE(
      more.find(R"("msg":"admin password not applied: the account exists","username":"root")"),
      std::string::npos)
      << more;
  EXPECT_EQ(more.find("second-pass"), std::string::npos);
  // Each record ends in one newline, so counting newlines counts records.
  EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 1);
}

// The password file matters only while no user exists.
TEST_F(SeedAdminTest, PasswordFileIsNeededOnlyForTheFirstAccount) {
  const std::string file = dir_ + "/admin-password";
  const std::string absent = dir_ + "/absent";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("from-the-file\n", f);
    std::fclose(f);  // NOLINT(cppcoreguidelines-owning-memory)
  }
  // No user: a file that cannot be read stops the start.
  auto refused = SeedAdmin(*db_, Auth("admin", "", absent));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(kAdminPasswordUnavailable));
  EXPECT_EQ(refused.error().message(),
            "reading admin password file: open " + absent +
                ": no such file or directory (no user exists yet: the first account needs it)");
  EXPECT_EQ(CountUsers(), 0);

  ASSERT_TRUE(SeedAdmin(*db_, Auth("admin", "", file)).has_value());
  ASSERT_TRUE(Find("admin").has_value());
  // The file has a newline after the password, yet the text without it verifies: the line end is
  // not taken as part of the password.
  EXPECT_TRUE(VerifyPassword(Find("admin")->hash, "from-the-file"));

  // Once a user exists, a missing file is passed over with one record.
  struct Case {
    std::string name, user;
    bool ok;
  };
  // In both cases the file is absent and a user exists, so the file is skipped. "admin" is already
  // there and succeeds; "ops" would still have to be created and has no password left, so it
  // fails, but not with kAdminPasswordUnavailable.
  for (const Case& c : std::vector<Case>{{"the account exists", "admin", true},
                                         {"another account exists", "ops", false}}) {
    SCOPED_TRACE(c.name);
    const size_t before = LogText().size();
    auto seeded = SeedAdmin(*db_, Auth(c.user, "", absent));
    EXPECT_EQ(seeded.has_value(), c.ok);
    if (!seeded) {
      EXPECT_FALSE(seeded.error().is(kAdminPasswordUnavailable)) << seeded.error().message();
    }
    const std::string more = LogText().substr(before);
    EXPECT_NE(more.find(R"("msg":"admin password file not needed: users exist","path":")" + absent +
                        "\""),
              std::string::npos)
        << more;
    EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 1);
  }
  // Still only "admin": the failed "ops" call left no row behind.
  EXPECT_EQ(CountUsers(), 1);
}

TEST_F(SeedAdminTest, EmptyNameMeansAdmin) {
  ASSERT_TRUE(SeedAdmin(*db_, Auth("", "pw")).has_value());
  EXPECT_TRUE(Find("admin").has_value());
}

TEST_F(SeedAdminTest, RefusalsCreateNothing) {
  auto none = SeedAdmin(*db_, Auth("admin", ""));
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message().find("no admin password configured"), std::string::npos);

  // 73 bytes is one past bcrypt's limit of 72; the hashing error must come through unchanged.
  auto tooLong = SeedAdmin(*db_, Auth("admin", std::string(73, 'p')));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_TRUE(tooLong.error().is(kPasswordTooLong));

  EXPECT_EQ(CountUsers(), 0);
  EXPECT_EQ(LogText(), "");
}

TEST_F(SeedAdminTest, DatabaseErrorsAreReturned) {
  // Without its table the first query on users fails, and the error has to carry the database's
  // text, which names the table.
  ASSERT_TRUE(db::Exec(*db_, "DROP TABLE users").has_value());
  auto result = SeedAdmin(*db_, Auth("admin", "pw"));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("users"), std::string::npos) << result.error().message();
}

}  // namespace
}  // namespace tidewell::auth
