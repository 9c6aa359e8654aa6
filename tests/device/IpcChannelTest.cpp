// Shared-memory channels in one process: a writer and a reader object on the
// same name, as the two processes would hold them.
#include "device/IpcChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceLinkTestUtil.h"
#include "device/IpcListener.h"
#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

using device_test::ShmEntries;
using device_test::ShmExists;
using device_test::UniqueName;
using Clock = std::chrono::steady_clock;

class IpcChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = UniqueName(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ipc::unlink_channel(name);
    }
    void TearDown() override {
        ipc::unlink_channel(name);
        EXPECT_TRUE(ShmEntries(name).empty());
    }
    std::shared_ptr<ipc::CommandChannel> Writer() {
        return ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(name, ipc::kWriter);
    }
    std::shared_ptr<ipc::CommandChannel> Reader() {
        return ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(name, ipc::kReader);
    }
    static bool Send(ipc::CommandChannel& ch, uint64_t v, uint32_t timeout = 0) {
        return ch.send([v](ipc::CommandPacket& p) { p.payload.client_id = v; }, false, timeout);
    }
    static bool Receive(ipc::CommandChannel& ch, uint64_t* v, uint32_t timeout = 0) {
        return ch.receive([v](ipc::CommandPacket& p) { *v = ipc::ReadSlot<ipc::Command>(p).client_id; }, timeout);
    }
    std::string name;
};

TEST_F(IpcChannelTest, NamesModesAndAdoptedContent) {
    auto w = Writer();
    ASSERT_TRUE(w);
    for (const char* suffix : {"_evt_avl", "_evt_fld"}) {
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm/sem." + name + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + name + "_shm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), 34968u);

    ASSERT_TRUE(Send(*w, 11));
    ASSERT_TRUE(Send(*w, 12));
    // Opened later, the reader finds the region as the writer left it.
    auto r = Reader();
    ASSERT_TRUE(r);
    uint64_t v = 0;
    ASSERT_TRUE(Receive(*r, &v));
    EXPECT_EQ(v, 11u);
    ASSERT_TRUE(Receive(*r, &v));
    EXPECT_EQ(v, 12u);
    EXPECT_FALSE(Receive(*r, &v, 0));

    // Roles are fixed.
    EXPECT_FALSE(Send(*r, 1));
    EXPECT_FALSE(Receive(*w, &v));

    // Closing a side that does not own the names leaves them for the peer;
    // the owner's close removes all three.
    r->set_owner(false);
    r.reset();
    EXPECT_TRUE(ShmExists(name + "_shm"));
    EXPECT_TRUE(ShmExists("sem." + name + "_evt_fld"));
    w.reset();
    EXPECT_TRUE(ShmEntries(name).empty());
}

TEST_F(IpcChannelTest, FullRingWaitsBoundedAndFreesOnReceive) {
    auto w = Writer();
    auto r = Reader();
    ASSERT_TRUE(w && r);
    for (uint64_t i = 0; i < 32; ++i) ASSERT_TRUE(Send(*w, i)) << i;
    const auto t0 = Clock::now();
    EXPECT_FALSE(Send(*w, 32, 200));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(190));  // the wait honours its timeout
    uint64_t v = 99;
    ASSERT_TRUE(Receive(*r, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(Send(*w, 32, 200));
    for (uint64_t i = 1; i <= 32; ++i) {
        ASSERT_TRUE(Receive(*r, &v));
        EXPECT_EQ(v, i);
    }
}

TEST_F(IpcChannelTest, StopWakesWaitersAndEndsTheListener) {
    auto w = Writer();
    auto r = Reader();
    ASSERT_TRUE(w && r);
    for (uint64_t i = 0; i < 32; ++i) ASSERT_TRUE(Send(*w, i));
    std::atomic<int> result{-1};
    std::thread sender([&] { result = Send(*w, 99, ipc::kWaitForever) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach its wait (not a timing check)
    w->stop();
    ASSERT_TRUE(device_test::WaitFor([&] { return result.load() != -1; }));
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(Send(*w, 1));

    // A listener waiting without limit ends on stop; it saw every packet.
    std::atomic<int> seen{0};
    std::string thread_name;
    ipc::listener l;
    l.listen(r,
             [&](ipc::CommandPacket&) {
                 char n[32];
                 if (seen.load() == 0) thread_name = tav_get_thread_name(n, sizeof n);
                 ++seen;
             },
             ipc::kWaitForever);
    ASSERT_TRUE(device_test::WaitFor([&] { return seen.load() == 32; }));
    EXPECT_EQ(thread_name, "vaz-ipc");
    l.stop();
    EXPECT_FALSE(l.running());
    EXPECT_TRUE(r->stopped());
}

TEST_F(IpcChannelTest, ForeignOrMalformedObjectsAreNotAdopted) {
    const std::string region = "/" + name + "_shm";
    struct Case {
        const char* what;
        mode_t mode;
        off_t size;
    };
    const Case cases[] = {{"readable by others", 0644, 34968}, {"wrong size", 0600, 4096}, {"empty", 0600, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = shm_open(region.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        close(fd);
        std::string why;
        EXPECT_FALSE((ipc::make_channel<ipc::CommandPacket, ipc::kCommandSlots>(name, ipc::kReader, &why)));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(ShmExists(name + "_shm")) << "somebody else's object is left alone";
        ipc::unlink_channel(name);
    }
    // A semaphore that others may post.
    mode_t old = umask(0);
    sem_t* s = sem_open((name + "_evt_fld").c_str(), O_CREAT | O_EXCL, 0666, 1);
    umask(old);
    ASSERT_NE(s, SEM_FAILED);
    sem_close(s);
    EXPECT_FALSE(Writer());
    EXPECT_TRUE(ShmExists("sem." + name + "_evt_fld"));
}

TEST_F(IpcChannelTest, CorruptListsFromThePeerFailClosed) {
    CMrScopedTraceCapture cap(4);
    auto w = Writer();
    auto r = Reader();
    ASSERT_TRUE(w && r);
    ASSERT_TRUE(Send(*w, 5));
    w->ring_for_test().PokeWord(12, 999);  // filled head out of range
    uint64_t v = 0;
    EXPECT_FALSE(Receive(*r, &v, 20));
    EXPECT_FALSE(Receive(*r, &v, 20));
    EXPECT_TRUE(r->corrupt());
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(cap.Sink().Count("ipc::channel::receive, corrupt region"), 1u);

    // A region with bad lists is not adopted by a later open either.
    auto again = Reader();
    EXPECT_FALSE(again);
}

}  // namespace
