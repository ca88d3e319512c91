// The files the daemon touches besides its answers: its socket and the lock
// beside it, the capture of --record. Nothing at those paths that is not
// its own is taken over, written to or removed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "daemon_clients.h"
#include "daemon_harness.h"
#include "temp_dir.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;

// A socket bound at path; listening when `listen`, else left as a daemon
// that died leaves it.
int bound_socket(const std::string &path, bool listen)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    if (!listen) {
        ::close(fd);
        return 0;
    }
    return fd;
}

bool is_root()
{
    return ::geteuid() == 0;
}

// --record makes a new file of mode 0600 and renames it over a file at the
// path, which is not written to nor keeps its owner and mode; anything
// else there (a FIFO, a link) is left alone, and the start refused at once.
TEST(DaemonFiles, RecordReplacesAFileAndLeavesAnythingElse)
{
    enum class Put { others_file, link, fifo };
    for (const Put put : {Put::others_file, Put::link, Put::fifo}) {
        SCOPED_TRACE(static_cast<int>(put));
        TempDir folder;
        const std::string record = folder.file("capture.pcapng");
        const std::string theirs = folder.file("theirs");
        std::ofstream(theirs) << "theirs\n";
        ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
        if (is_root()) {
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        }
        switch (put) {
            case Put::others_file:
                ASSERT_EQ(::link(theirs.c_str(), record.c_str()), 0);
                break;
            case Put::link:
                ASSERT_EQ(::symlink(theirs.c_str(), record.c_str()), 0);
                break;
            case Put::fifo:
                ASSERT_EQ(::mkfifo(record.c_str(), 0666), 0);
                break;
        }
        struct stat put_there {};
        ASSERT_EQ(::lstat(record.c_str(), &put_there), 0);
        Daemon daemon(kConfig, launch_with({"--record", record}));
        struct stat st {};
        if (put == Put::others_file) {
            ASSERT_TRUE(daemon.ready()) << daemon.log();
            EXPECT_EQ(take_keys(1, {1}), "{100}");
            EXPECT_EQ(daemon.stop(), 0);
            ASSERT_EQ(::lstat(record.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777u, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(read_file(record).substr(0, 4), std::string("\x0a\x0d\x0d\x0a", 4));
        } else {
            const bool ready = daemon.ready();
            EXPECT_FALSE(ready);
            EXPECT_EQ(daemon.stop(ready, 10s), 2);
            EXPECT_NE(
                daemon.log().find("res-mgr-sim: --record: " + record + ": not a regular file\n"),
                std::string::npos)
                << daemon.log();
            ASSERT_EQ(::lstat(record.c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, put_there.st_ino);
        }
        EXPECT_EQ(read_file(theirs), "theirs\n");
        ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777u, 0666u);
    }
}

// A lock file the daemon found beside the socket (another user's, or one a
// daemon left) stays at exit; the one it made goes.
TEST(DaemonPath, OnlyTheLockFileItMadeIsRemoved)
{
    for (const bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "made");
        TempDir folder;
        const std::string lock = folder.file("socket.lock");
        struct stat before {};
        if (found) {
            std::ofstream(lock) << "";
            ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
            if (is_root()) {
                ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
            }
            ASSERT_EQ(::lstat(lock.c_str(), &before), 0);
        }
        Launch launch;
        launch.dir = folder.path();
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready()) << daemon.log();
        EXPECT_EQ(daemon.stop(), 0);
        struct stat after {};
        EXPECT_EQ(::lstat(lock.c_str(), &after) == 0, found);
        if (found) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        EXPECT_FALSE(daemon.socket_exists());
    }
}

// At start, a socket at the path is taken over only when it is a stale one
// of the daemon's user: one where a service answers, or another user's,
// is left as it is, and the daemon says why and exits.
TEST(DaemonPath, ASocketThatIsNotAStaleOneOfItsOwnIsLeftAlone)
{
    struct Case {
        const char *name;
        bool listening;
        bool others;
        std::string said;  // after the path
    };
    const Case cases[] = {
        {"a service answers", true, false, " is in use: a service answers there"},
        {"another user's", false, true,
         " is a socket of uid 65534, not of this daemon's user (uid 0): left alone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.others && !is_root()) {
            GTEST_SKIP() << "needs root, to leave a socket of uid 65534";
        }
        TempDir folder;
        const std::string path = folder.file("socket");
        const int listener = bound_socket(path, c.listening);
        ASSERT_GE(listener, 0);
        if (c.others) {
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        Launch launch;
        launch.dir = folder.path();
        Daemon daemon(kConfig, launch);
        const bool ready = daemon.ready();
        EXPECT_FALSE(ready);
        EXPECT_EQ(daemon.stop(ready), 1);
        EXPECT_EQ(daemon.log(), "res-mgr-sim: " + path + c.said + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (listener > 0) {
            ::close(listener);
        }
    }
}

}  // namespace
