// Replication against s3rver on 127.0.0.1: the client, attach and detach from the settings, the
// restore tool, an endpoint that is down, and a process killed between writes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/backup/backup.h"
#include "internal/backup/replicator.h"
#include "internal/backup/restore.h"
#include "internal/backup/s3.h"
#include "internal/backup/sigv4.h"
#include "internal/backup/testing.h"
#include "internal/db/testing.h"
#include "internal/settings/settings.h"
#include "tests/fakes/tls_cert.h"

namespace kamvoral::backup {
namespace {

using ::testing::HasSubstr;
using testing::IntegrityCheck;
using testing::LogCapture;
using ::testing::Not;
using testing::Rows;

// The shared state is one s3rver with its data directory for the whole suite, while the database
// is made anew for each test. Replicas all go under the same path inside a bucket, so tests on the
// shared server stay apart by taking a bucket each. A test that has to freeze the store or give it
// a certificate starts its own server instead.
class S3Test : public ::testing::Test {
 protected:
  // The directory comes first because the server is given its path. The tests create no buckets
  // themselves, so a new test on this server needs its bucket name added to the list here.
  static void SetUpTestSuite() {
    data_ = new db::testing::TempDir();
    server_ = new testing::S3rver(
        data_->path(), {"client", "replicate", "down", "killed", "pathstyle", "damaged", "gap"});
  }
  // Reverse order of the setup: the server goes before the directory it keeps its objects in.
  static void TearDownTestSuite() {
    delete server_;
    delete data_;
  }
  // The port is checked here because a fatal failure in SetUp keeps the test body from running, so
  // a server that did not start shows as this message and not as a string of connection errors.
  void SetUp() override {
    ASSERT_GT(server_->Port(), 0) << "s3rver did not start (npm packages installed?)";
    t_ = db::testing::NewTempDB();
    ASSERT_TRUE(t_->db->Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"));
  }

  static S3Config ClientConfig(std::string bucket) {
    S3Config c;
    c.bucket = std::move(bucket);
    c.endpoint = server_->Endpoint();
    c.region = "eu-central-2";
    c.access_key_id = "S3RVER";
    c.secret_access_key = "S3RVER";
    c.force_path_style = true;
    return c;
  }

  // Stores the settings from which StartLocalBackup, which gets no configuration argument, takes
  // its target; call it before attaching. The ASSERT leaves this helper but not the calling test,
  // which goes on with the failure recorded.
  void Configure(const std::string& bucket, const std::string& endpoint) {
    settings::Store s(t_->db, "default");
    std::pair<std::string, std::string> pairs[] = {
        {"backup_bucket", bucket},
        {"backup_endpoint", endpoint},
        {"backup_region", "eu-central-2"},
        {"backup_access_key_id", "S3RVER"},
        {"backup_secret_access_key", "S3RVER"},
        {"backup_force_path_style", "true"},
    };
    auto st = s.SetAll(pairs);
    ASSERT_TRUE(st) << st.error().message;
  }

  // Inserts the rows in one transaction, so that one sync ships all or none of them.
  void InsertAtOnce(int from, int to) {
    // The range is half open: InsertAtOnce(5, 10) writes the ids 5 to 9. An error is handed back
    // to Tx and comes out in st, so an id already present fails the test instead of leaving a
    // shorter batch unnoticed.
    auto st = t_->db->Tx([&](db::Conn& c) -> Status {
      for (int i = from; i < to; i++) {
        auto r = c.Exec("INSERT INTO notes (id, body) VALUES (?, ?)", {i, "n" + std::to_string(i)});
        if (!r) return tl::unexpected(r.error());
      }
      return Ok();
    });
    ASSERT_TRUE(st) << st.error().message;
  }

  // The segments stored for the generation the pointer names, once there are at least n of
  // them (syncs run every second), or what there was after ten seconds.
  static std::vector<std::string> WaitForSegments(ReplicaClient& c, size_t n) {
    std::vector<std::string> names;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The pointer is fetched again in each round, since it may not be there yet or may come to
      // name another generation. A failed Get or List is simply tried again in the next round.
      if (auto pointer = c.Get({}, GenerationPointerName())) {
        // The generation is the first line of the pointer. Without a newline find gives npos and
        // substr takes the whole text.
        std::string gen = pointer->bytes.substr(0, pointer->bytes.find('\n'));
        if (auto listed = c.List({}, SegmentPrefix(gen))) names = *listed;
        // With n = 0 this ends the loop at the first pointer that can be read, so a call with 0
        // waits for the generation itself to be published.
        if (names.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return names;
  }

  // Unlike InsertAtOnce this commits row by row, so a sync may fall between two rows and the batch
  // may be spread over several segments.
  void Insert(int from, int to) {
    for (int i = from; i < to; i++) {
      ASSERT_TRUE(
          t_->db->Exec("INSERT INTO notes (id, body) VALUES (?, ?)", {i, "n" + std::to_string(i)}));
    }
  }

  static db::testing::TempDir* data_;
  static testing::S3rver* server_;
  std::unique_ptr<db::testing::TempDB> t_;
};

db::testing::TempDir* S3Test::data_ = nullptr;
testing::S3rver* S3Test::server_ = nullptr;

using kamvoral::testing::WriteSelfSignedCertificate;

TEST_F(S3Test, ClientPutsGetsAndListsUnderItsPrefix) {
  auto c = S3Client::New(ClientConfig("client"), "kamvoral-local");
  ASSERT_TRUE(c) << c.error().message;
  std::string file = t_->dir.File("payload.bin");
  {
    // The inner block closes the stream, which flushes it, before Put reads the file. The size is
    // 200000 + 3 = 200003 bytes, checked again below.
    std::ofstream f(file, std::ios::binary);
    f << std::string(200000, 'x') << "end";
  }
  ASSERT_TRUE((*c)->Put({}, "a/1", Payload{"first", {}}));
  // A payload holds its bytes either in memory or as the path of a file; this one uses the file.
  // The space in the name must be encoded alike in the request path and in the signature, or the
  // server refuses the request.
  auto st = (*c)->Put({}, "a/2 with space", Payload{{}, file});
  ASSERT_TRUE(st) << st.error().message;
  auto small = (*c)->Get({}, "a/1");
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->bytes, "first");
  // The digest of the bytes put comes back with them, from memory and from a file alike.
  EXPECT_EQ(small->sha256, Sha256Hex("first"));
  auto big = (*c)->Get({}, "a/2 with space");
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->bytes.size(), 200003u);
  // Hashing the bytes received ties the stored digest to the content, which comparing two metadata
  // values alone would not do.
  EXPECT_EQ(big->sha256, Sha256Hex(big->bytes));
  std::string copy = t_->dir.File("copy.bin");
  auto to_file = (*c)->GetToFile({}, "a/2 with space", copy);
  ASSERT_TRUE(to_file) << to_file.error().message;
  EXPECT_EQ(to_file->sha256, big->sha256);
  EXPECT_EQ(std::filesystem::file_size(copy), 200003u);
  // Names come back without the client's prefix, so they can be passed to Get as they are. A
  // failed listing turns into an empty vector and shows as a mismatch.
  EXPECT_EQ((*c)->List({}, "a/").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"a/1", "a/2 with space"}));

  // A client with an empty prefix finds the object under its full key, which shows that the prefix
  // is joined to the name with a slash and nothing else.
  auto whole = S3Client::New(ClientConfig("client"), "");
  ASSERT_TRUE(whole);
  auto same = (*whole)->Get({}, "kamvoral-local/a/1");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bytes, "first");

  // A missing object has its own error kind, so a caller can tell it from a request that failed.
  auto missing = (*c)->Get({}, "a/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, kNotFound);

  S3Config wrong = ClientConfig("client");
  // New accepts the unknown key id, as it does not ask the server; the refusal comes with the
  // first request. The server's own error code has to survive into the message.
  wrong.access_key_id = "NOT-A-KEY";
  auto denied = (*S3Client::New(wrong, "kamvoral-local"))->Put({}, "a/3", Payload{"x", {}});
  ASSERT_FALSE(denied);
  EXPECT_THAT(denied.error().message, HasSubstr("InvalidAccessKeyId"));
}

TEST_F(S3Test, HttpsEndpointMustShowATrustedCertificate) {
  std::string key = t_->dir.File("key.pem"), cert = t_->dir.File("cert.pem");
  ASSERT_TRUE(WriteSelfSignedCertificate(key, cert));
  // A self-signed certificate is not in the system's store, so the client must refuse this server.
  // New still succeeds below, and the refusal shows in Put.
  testing::S3rver tls(t_->dir.path(), {"tls"}, {"S3RVER_KEY=" + key, "S3RVER_CERT=" + cert});
  ASSERT_GT(tls.Port(), 0);
  S3Config cfg = ClientConfig("tls");
  cfg.endpoint = "https://127.0.0.1:" + std::to_string(tls.Port());
  auto c = S3Client::New(cfg, "kamvoral-local");
  ASSERT_TRUE(c);
  auto st = (*c)->Put({}, "probe", Payload{"x", {}});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("certificate"));
}

TEST_F(S3Test, ReplicatesEverySecondAndTheToolRestoresTheRows) {
  Configure("replicate", server_->Endpoint());
  LogCapture logs;
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  ASSERT_TRUE(detach);
  EXPECT_THAT(
      logs.Text(),
      HasSubstr("level=INFO msg=\"backup: replicating local database to S3\" bucket=replicate"));

  Insert(0, 50);
  ASSERT_TRUE(t_->db->Exec("UPDATE notes SET body = 'changed' WHERE id < 10"));
  // Syncs run once a second, so two seconds leave room for one that starts after the UPDATE. With
  // less, the early restore could miss the last rows and the comparison would depend on timing.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Still attached: what the syncs stored so far already restores to the same rows.
  auto client = S3Client::New(ClientConfig("replicate"), std::string(kReplicaPath));
  ASSERT_TRUE(client);
  std::string early = t_->dir.File("early.db");
  auto report = RestoreDatabase({}, **client, early);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_GE(report->segments, 1u);
  EXPECT_EQ(Rows(early), Rows(t_->path));

  Insert(50, 60);
  // Nothing waits between inserting the rows 50 to 59 and this call, so finding them in the
  // restore shows that detaching ships what is still pending.
  auto st = (*detach)(std::stop_token{});
  ASSERT_TRUE(st) << st.error().message;

  std::string out = t_->dir.File("restored.db");
  // The secret goes through the environment while the other values are arguments. Run gives back
  // the exit status and the standard output.
  auto [rc, stdout_text] = testing::Run(
      {KAMVORAL_RESTORE_BINARY, "-bucket", "replicate", "-endpoint", server_->Endpoint(), "-region",
       "eu-central-2", "-access-key-id", "S3RVER", "-force-path-style", "-o", out},
      {"KAMVORAL_BACKUP_SECRET_ACCESS_KEY=S3RVER"});
  ASSERT_EQ(rc, 0) << stdout_text;
  EXPECT_THAT(stdout_text, HasSubstr("restored generation"));
  EXPECT_EQ(IntegrityCheck(out), "ok");
  EXPECT_EQ(Rows(out), Rows(t_->path));
  // The early copy was made with 50 notes and this one with 60, hence the difference of 10; the
  // other tables contribute the same number of rows to both.
  EXPECT_EQ(Rows(out).size(), Rows(early).size() + 10);
  EXPECT_THAT(logs.Text(), Not(HasSubstr("S3RVER")));  // neither key nor secret in the log

  // The tool never writes over a file.
  auto again = testing::Run({KAMVORAL_RESTORE_BINARY, "-bucket", "replicate", "-endpoint",
                             server_->Endpoint(), "-access-key-id", "S3RVER", "-force-path-style",
                             "-o", out});
  EXPECT_EQ(again.first, 1);
}

// The file in which s3rver keeps an object's bytes, and the one with its metadata.
std::string StoredFile(const std::string& dir, const std::string& bucket, const std::string& name,
                       const char* what) {
  // Depends on how s3rver lays out its directory. For directory "/d", bucket "gap", name "n" and
  // what "object" the result is "/d/gap/", the replica path, then "/n._S3rver_object".
  return dir + "/" + bucket + "/" + std::string(kReplicaPath) + "/" + name + "._S3rver_" + what;
}

// Flips one bit by XOR, so a second call with the same offset restores the file; the damage test
// relies on that. The seek before the write goes back over the byte just read and is also required
// when a stream changes from reading to writing. An offset past the end makes the read fail, and
// the write then does nothing.
void ChangeByte(const std::string& file, size_t offset) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x10));
}

TEST_F(S3Test, TheToolRefusesADamagedObjectAndLeavesNoFile) {
  Configure("damaged", server_->Endpoint());
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  ASSERT_TRUE(detach);
  Insert(0, 200);
  // Detaching first leaves no sync running, so the stored objects stay still while the test alters
  // them.
  auto st = (*detach)(std::stop_token{});
  ASSERT_TRUE(st) << st.error().message;

  auto client = S3Client::New(ClientConfig("damaged"), std::string(kReplicaPath));
  ASSERT_TRUE(client);
  auto pointer = (*client)->Get({}, GenerationPointerName());
  ASSERT_TRUE(pointer);
  const std::string gen = pointer->bytes.substr(0, pointer->bytes.find('\n'));
  const std::string snapshot = SnapshotName(gen), segment = SegmentName(gen, 0);
  const std::string dir = data_->path();
  auto ps = t_->db->QueryRow("PRAGMA page_size");
  ASSERT_TRUE(ps);
  // With pages of 4096 bytes and SQLite's 24-byte frame header, a frame is 4120 bytes. The offset
  // used below for the segment is then 4120 + 24 + 2000 = 6144, in the page data of the second
  // frame, which spans 4120 to 8239.
  const size_t page = static_cast<size_t>(ps->Int(0)), frame = wal::kFrameHeaderSize + page;
  // Without a complete second frame the offset could lie past the end of the object, and
  // ChangeByte would alter nothing.
  ASSERT_GE(std::filesystem::file_size(StoredFile(dir, "damaged", segment, "object")), 2 * frame);

  std::string out = t_->dir.File("restored.db");
  // Standard error goes to a file because Run returns just the status and standard output;
  // stderr_text reads that file after a run.
  auto restore = [&] {
    return testing::Run({KAMVORAL_RESTORE_BINARY, "-bucket", "damaged", "-endpoint",
                         server_->Endpoint(), "-access-key-id", "S3RVER", "-force-path-style",
                         "-o", out},
                        {"KAMVORAL_BACKUP_SECRET_ACCESS_KEY=S3RVER"}, t_->dir.File("stderr.txt"));
  };
  auto stderr_text = [&] {
    std::ifstream f(t_->dir.File("stderr.txt"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  struct Case {
    const char* what;
    std::string object;
    size_t offset;
    std::string message;
  };
  // Each case damages one object and names the message that has to blame it. For the snapshot and
  // 4096-byte pages the offset is 4096 + 3000 = 7096, well past the file's first page.
  const Case cases[] = {
      {"a byte in the page data of a segment", segment, frame + wal::kFrameHeaderSize + 2000,
       "segment kamvoral-local/" + segment + " is damaged: its SHA-256 "},
      {"a byte in the snapshot", snapshot, page + 3000,
       "snapshot kamvoral-local/" + snapshot + " is damaged: its SHA-256 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = StoredFile(dir, "damaged", c.object, "object");
    ChangeByte(file, c.offset);
    auto [rc, stdout_text] = restore();
    // Undone before the checks, so the next case meets a single damaged object even when an
    // expectation here fails.
    ChangeByte(file, c.offset);  // as it was
    EXPECT_EQ(rc, 1) << stdout_text;
    EXPECT_THAT(stderr_text(), HasSubstr("kamvoral-restore: " + c.message));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
    // If a file was left after all, the next run would stop at the existing output and report that
    // instead of the damage.
    std::filesystem::remove(out);
  }

  // Stored before uploads kept a digest: the segment's frame checksums still catch the change.
  std::string meta = StoredFile(dir, "damaged", segment, "metadata.json");
  // Empty metadata takes the digest away, so the SHA-256 comparison has nothing to compare with.
  // The unnamed stream is closed at the end of the statement, before the tool reads the object.
  std::ofstream(meta, std::ios::trunc) << "{}";
  std::string file = StoredFile(dir, "damaged", segment, "object");
  ChangeByte(file, frame + wal::kFrameHeaderSize + 2000);
  EXPECT_EQ(restore().first, 1);
  // The same byte as in the first case, now reported by frame: it lies behind one whole frame, so
  // in frame 2 when counting from 1.
  EXPECT_THAT(stderr_text(), HasSubstr("segment kamvoral-local/" + segment +
                                       " is damaged: frame 2 of "));
  EXPECT_FALSE(std::filesystem::exists(out));

  // As it was, without its digest, the bucket restores.
  ChangeByte(file, frame + wal::kFrameHeaderSize + 2000);
  auto [rc, stdout_text] = restore();
  ASSERT_EQ(rc, 0) << stderr_text();
  EXPECT_EQ(Rows(out), Rows(t_->path));
}

TEST_F(S3Test, AMissingSegmentEndsWithStatus3AndKeepsTheChangesBeforeIt) {
  Configure("gap", server_->Endpoint());
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  ASSERT_TRUE(detach);
  auto client = S3Client::New(ClientConfig("gap"), std::string(kReplicaPath));
  ASSERT_TRUE(client);
  // Waiting for 0 segments returns once the pointer is readable. The generation then has its
  // snapshot and no segments, so the first insert below becomes segment 0.
  ASSERT_EQ(WaitForSegments(**client, 0).size(), 0u);
  std::vector<std::string> after_first;
  for (size_t i = 0; i < 3; i++) {
    InsertAtOnce(static_cast<int>(i) * 5, static_cast<int>(i) * 5 + 5);
    // Waiting after each transaction gives each its own segment: ids 0 to 4 in segment 0, 5 to 9
    // in segment 1, 10 to 14 in segment 2. Inserted without a pause, they could share one.
    ASSERT_EQ(WaitForSegments(**client, i + 1).size(), i + 1);
    // The state after segment 0 is what a restore must yield once segment 1 is gone.
    if (i == 0) after_first = Rows(t_->path);
  }
  auto st = (*detach)(std::stop_token{});
  ASSERT_TRUE(st) << st.error().message;
  auto pointer = (*client)->Get({}, GenerationPointerName());
  ASSERT_TRUE(pointer);
  const std::string gen = pointer->bytes.substr(0, pointer->bytes.find('\n'));
  const std::string segment = SegmentName(gen, 1);
  // Both the bytes and the metadata have to go for the object to be gone from the store. The
  // filesystem's remove returns false for a path that does not exist, so a wrong name fails here.
  for (const char* what : {"object", "metadata.json"}) {
    ASSERT_TRUE(std::filesystem::remove(StoredFile(data_->path(), "gap", segment, what)));
  }

  std::string out = t_->dir.File("gap.db");
  auto [rc, stdout_text] =
      testing::Run({KAMVORAL_RESTORE_BINARY, "-bucket", "gap", "-endpoint", server_->Endpoint(),
                    "-access-key-id", "S3RVER", "-force-path-style", "-o", out},
                   {"KAMVORAL_BACKUP_SECRET_ACCESS_KEY=S3RVER"}, t_->dir.File("stderr.txt"));
  std::ifstream f(t_->dir.File("stderr.txt"));
  std::string stderr_text(std::istreambuf_iterator<char>(f), {});
  // Status 3 sets a partial but usable restore apart from status 1, where no database was
  // produced.
  EXPECT_EQ(rc, 3) << stderr_text;
  EXPECT_THAT(stderr_text,
              HasSubstr("kamvoral-restore: segment 1 of generation " + gen +
                        " is missing (kamvoral-local/" + segment + "): the restore is not whole. " +
                        out + " holds the snapshot and segment 0 ("));
  EXPECT_THAT(stderr_text, HasSubstr("; segment 2, stored after it, is not applied"));
  EXPECT_THAT(stdout_text, HasSubstr("restored part of generation " + gen));
  // The prefix is kept, checked, with every change before the hole.
  EXPECT_EQ(IntegrityCheck(out), "ok");
  EXPECT_EQ(Rows(out), after_first);
  EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
}

// The wait status of a child once it ended, or -1 when it had not within limit (it is then
// killed).
int WaitAtMost(testing::Child& c, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG waitpid returns 0 as long as the child runs and its pid once it has ended, which
  // also reaps it.
  while (::waitpid(c.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      c.Kill(SIGKILL);
      // The killed child still has to be reaped, or it would stay behind as a zombie.
      c.Wait();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is already reaped, so its pid may be given to another process; clearing it keeps
  // later calls from signalling or waiting for a stranger. The closed descriptors are cleared for
  // the same reason.
  c.pid = -1;
  ::close(c.in);
  ::close(c.out);
  c.in = c.out = -1;
  // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS after ruling out
  // -1.
  return status;
}

TEST_F(S3Test, AnInterruptedRestoreRemovesItsScratchFile) {
  // A server of its own, because the test freezes it with SIGSTOP and the shared one would be
  // frozen for the other tests too.
  testing::S3rver store(t_->dir.path(), {"interrupted"});
  ASSERT_GT(store.Port(), 0);
  // A snapshot large enough to be still on its way when the store stops answering.
  const std::string body(1 << 20, 'x');
  // 24 rows of 1 MiB make a snapshot of over 24 MiB, so the transfer lasts long enough to be
  // caught in the middle.
  for (int i = 0; i < 24; i++) {
    ASSERT_TRUE(t_->db->Exec("INSERT INTO notes (id, body) VALUES (?, ?)", {i, body}));
  }
  Configure("interrupted", store.Endpoint());
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  ASSERT_TRUE(detach);
  auto st = (*detach)(std::stop_token{});
  ASSERT_TRUE(st) << st.error().message;

  const std::string out = t_->dir.File("interrupted.db"), scratch = out + ".restoring";
  // Both signals run against the same stored snapshot and output path, so the second round also
  // needs the first to have cleaned up.
  for (auto [sig, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    testing::Child restore = testing::Spawn(
        {KAMVORAL_RESTORE_BINARY, "-bucket", "interrupted", "-endpoint", store.Endpoint(),
         "-access-key-id", "S3RVER", "-force-path-style", "-o", out},
        {"KAMVORAL_BACKUP_SECRET_ACCESS_KEY=S3RVER"}, t_->dir.File("stderr.txt"));
    ASSERT_GT(restore.pid, 0);
    // Once the snapshot is arriving, the store stops answering, and the restore waits for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    // For a missing file file_size sets ec and returns a huge value, not 0, so the error needs its
    // own test. The left side is evaluated first, which makes ec current when the right side reads
    // it.
    while (std::filesystem::file_size(scratch, ec) == 0 || ec) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A stopped process keeps its connections open, so the restore sees no error, just silence,
    // and the signal finds it waiting for data.
    store.Signal(SIGSTOP);
    EXPECT_TRUE(std::filesystem::exists(scratch));
    restore.Kill(sig);
    int status = WaitAtMost(restore, std::chrono::seconds(10));
    // The store is woken before the assertion, which would otherwise leave the test with the
    // server still stopped.
    store.Signal(SIGCONT);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "ended by a signal, or not at all";
    // The tool handles the signal and exits by itself with the shell's convention: 128 + 2 = 130
    // for SIGINT, 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    std::ifstream f(t_->dir.File("stderr.txt"));
    // The whole text is compared, so a further line, such as a transfer error caused by the
    // interruption, would fail the test.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}),
              "kamvoral-restore: interrupted by " + std::string(name) + "; " + out +
                  " was not written\n");
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The tool replaces no file it did not make, and ends with status 1 naming it: a scratch file
// already there, and a file written at the output path while the store held the restore.
TEST_F(S3Test, TheToolLeavesAFileItDidNotMake) {
  testing::S3rver store(t_->dir.path(), {"taken"});
  ASSERT_GT(store.Port(), 0);
  // Inserted before the attach, so the rows are already in the snapshot and need no segment.
  Insert(0, 20);
  Configure("taken", store.Endpoint());
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  ASSERT_TRUE(detach);
  auto st = (*detach)(std::stop_token{});
  ASSERT_TRUE(st) << st.error().message;

  const std::string out = t_->dir.File("taken.db"), scratch = out + ".restoring";
  const std::vector<std::string> args = {KAMVORAL_RESTORE_BINARY, "-bucket", "taken", "-endpoint",
                                         store.Endpoint(), "-access-key-id", "S3RVER",
                                         "-force-path-style", "-o", out};
  const std::vector<std::string> env = {"KAMVORAL_BACKUP_SECRET_ACCESS_KEY=S3RVER"};
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };

  // The unnamed stream closes with the statement, so the text is on disk before the tool starts.
  std::ofstream(scratch) << "another restore's";
  EXPECT_EQ(testing::Run(args, env, t_->dir.File("stderr.txt")).first, 1);
  EXPECT_EQ(read(t_->dir.File("stderr.txt")),
            "kamvoral-restore: " + scratch +
                " already exists: the scratch file of another restore, or left by a killed one; it is "
                "left as it was\n");
  EXPECT_EQ(read(scratch), "another restore's");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Cleared so that the second half gets past this check and can create a scratch file itself.
  std::filesystem::remove(scratch);

  // The store answers nothing until the file is there: the restore has made its scratch file by
  // then, so it found the output path free.
  store.Signal(SIGSTOP);
  testing::Child restore = testing::Spawn(args, env, t_->dir.File("stderr.txt"));
  ASSERT_GT(restore.pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(scratch) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The restore is still waiting for the stopped store here. The file therefore appears after the
  // output path was found free and before the final move, which must not replace it.
  std::ofstream(out) << "another restore's";
  store.Signal(SIGCONT);
  int status = WaitAtMost(restore, std::chrono::seconds(30));
  ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "ended by a signal, or not at all";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read(t_->dir.File("stderr.txt")),
            "kamvoral-restore: move to " + out +
                ": a file appeared there while the restore ran; it is left as it was\n");
  EXPECT_EQ(read(out), "another restore's");
  // The scratch file is the tool's own, so it is removed although the move was refused.
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

TEST_F(S3Test, EndpointDownAtStartLeavesTheProgramRunningWithoutReplication) {
  // No server is expected on port 1 of the loopback address, so the connection is refused at once
  // and the first sync during the attach fails.
  Configure("down", "http://127.0.0.1:1");
  LogCapture logs;
  std::stop_source root;
  auto detach = StartLocalBackup(root.get_token(), t_->db, t_->path);
  EXPECT_FALSE(detach);
  EXPECT_THAT(logs.Text(),
              HasSubstr("level=WARN msg=\"backup: attach replication failed\" "
                        "error=\"initial sync for kamvoral-local: put kamvoral-local/"));
  // The database is as it was: writable, with SQLite's own checkpoints back on.
  Insert(0, 3);
  auto row = t_->db->QueryRow("PRAGMA wal_autocheckpoint");
  ASSERT_TRUE(row);
  // 1000 pages is SQLite's default; another value would mean that the failed attach left the
  // checkpoint setting changed and the WAL could grow unchecked.
  EXPECT_EQ(row->Int(0), 1000);
  EXPECT_FALSE(std::filesystem::exists(t_->path + ".replica-snapshot"));
}

TEST_F(S3Test, NoBucketAttachesNothingAndLogsNothing) {
  LogCapture logs;
  std::stop_source root;
  // The fresh database has no backup settings, which is the state of an installation that has not
  // configured a backup.
  EXPECT_FALSE(StartLocalBackup(root.get_token(), t_->db, t_->path));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("backup")));
  // A manager that is not enabled attaches a step that does nothing.
  Manager m(t_->db, Config{});
  // The attach succeeds and yields a callable step, so a caller can run it at shutdown without
  // asking whether backups are enabled.
  auto d = m.Attach({}, kReplicaPath, t_->path);
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)({}));
}

TEST_F(S3Test, PathStyleOnlyForTheExactTextTrue) {
  Configure("pathstyle", server_->Endpoint());
  // The settings page only stores "true" or "false"; an older or hand-edited value may differ.
  for (auto [stored, want] :
       {std::pair{"TRUE", false}, {"True", false}, {"true", true}, {"", false}}) {
    // Written straight to the table, since the point is a value the settings page would not store.
    // The UPDATE needs the row that Configure made: on an absent row it would succeed and change
    // nothing.
    ASSERT_TRUE(
        t_->db->Exec("UPDATE settings SET value = ? WHERE profile_id = 'default' AND key = "
                     "'backup_force_path_style'",
                     {stored}));
    Config c = ReadConfig(t_->db);
    EXPECT_EQ(c.ForcePathStyle, want) << stored;
    EXPECT_EQ(c.SecretAccessKey, "S3RVER");  // the sealed secret reads back in clear
  }
}

TEST_F(S3Test, KilledBetweenWritesLosesAtMostTheLastSecond) {
  Configure("killed", server_->Endpoint());
  // The child process is to be the one that writes and replicates, so this connection is closed
  // first. The configuration reaches the child through the settings in the database file.
  ASSERT_TRUE(t_->db->Close());
  testing::Child writer =
      testing::Spawn({BACKUP_TEST_WRITER, t_->path}, {}, t_->dir.File("writer.log"));
  ASSERT_EQ(writer.ReadLine(), "attached");

  // Syncs run every second from the attach on; the kill comes 0.9 s after the third one, when
  // the most is waiting.
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<int, Clock::time_point>> committed;
  auto kill_at = Clock::now() + std::chrono::milliseconds(3900);
  while (Clock::now() < kill_at) {
    // ReadLine gives one line per commit, and the time is taken after it arrives. A row thus looks
    // slightly younger than it is, which can excuse a row below but not demand one too early.
    std::string line = writer.ReadLine();
    ASSERT_EQ(line.rfind("committed ", 0), 0u) << line;
    // The prefix "committed " is 10 characters long, so "committed 42" gives 42.
    committed.emplace_back(std::stoi(line.substr(10)), Clock::now());
  }
  writer.Kill(SIGKILL);
  auto killed = Clock::now();
  int status = writer.Wait();
  // Ending by the signal means that the writer had no chance to detach and ship its last changes.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto client = S3Client::New(ClientConfig("killed"), std::string(kReplicaPath));
  ASSERT_TRUE(client);
  std::string out = t_->dir.File("after-kill.db");
  auto report = RestoreDatabase({}, **client, out);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(IntegrityCheck(out), "ok");

  // The replica holds the rows 1..n without holes, and every row committed more than a second
  // (and a little scheduling slack) before the kill.
  auto rows = Rows(out);
  std::vector<std::string> notes;
  for (const auto& r : rows) {
    // Rows covers the other tables too, such as the settings, so the notes are picked by their
    // table name.
    if (r.rfind("notes|", 0) == 0) notes.push_back(r);
  }
  int n = static_cast<int>(notes.size());
  // Finding the ids 1 to n among exactly n notes rules out both a hole and a row too many. The
  // text is compared as well, as in "notes|7|'row 7'".
  for (int i = 1; i <= n; i++) {
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "notes|" + std::to_string(i) + "|'row " + std::to_string(i) + "'"),
              notes.end())
        << "row " << i << " missing";
  }
  int must_have = 0;
  for (const auto& [id, at] : committed) {
    // One second between syncs plus 300 ms of slack. With the kill at 3.9 s, a row seen at 2.5 s
    // is 1400 ms old and must be there; one seen at 2.7 s is 1200 ms old and may be lost. Ids rise
    // with time, so the last match is the highest.
    if (killed - at > std::chrono::milliseconds(1300)) must_have = id;
  }
  // Without a row old enough the comparison below would hold for an empty replica too.
  ASSERT_GT(must_have, 0);
  EXPECT_GE(n, must_have) << "rows committed over a second before the kill are missing";
}

}  // namespace
}  // namespace kamvoral::backup
