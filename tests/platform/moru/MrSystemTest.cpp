/*
 * Checks the small system helpers: device model, module folder, path masking for traces, process
 * id and thread priority. Reference counting and the mutex guard are tested here as well. The text
 * helpers are tried with short and null buffers, where they must stay inside the given size.
 */
#include "moru/MrSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "moru/MrReference.h"
#include "moru/MrMutex.h"

namespace {

TEST(MrSystem, DeviceModelHasADefaultAndCanBeSet) {
    const char* def = tav_get_devicemodel();
    ASSERT_NE(def, nullptr);
    EXPECT_GT(std::strlen(def), 0u);
    tav_set_devicemodel("MacBookPro18,3");
    const char* set = tav_get_devicemodel();
    EXPECT_STREQ(set, "MacBookPro18,3");
    tav_set_devicemodel("iMac21,1");
    EXPECT_STREQ(set, "MacBookPro18,3");  // earlier pointers stay valid
    // Null withdraws the override, and the default text comes back.
    tav_set_devicemodel(nullptr);
    EXPECT_STREQ(tav_get_devicemodel(), def);
}

TEST(MrSystem, ModulePathIsTheFolderOfTheProgram) {
    char buf[2048];
    ASSERT_EQ(tav_get_module_path(reinterpret_cast<const void*>(&tav_get_module_path), buf, sizeof buf), 0);
    char exe[4096] = {0};
    // readlink writes no terminator. The zeroed array and the byte held back by sizeof exe - 1
    // supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder(exe);
    folder = folder.substr(0, folder.find_last_of('/'));
    EXPECT_EQ(std::string(buf), folder);
    char tiny[2];
    EXPECT_NE(tav_get_module_path(reinterpret_cast<const void*>(&tav_get_module_path), tiny, sizeof tiny), 0);
    // A folder that does not fit is not cut short: the call fails and leaves an empty string.
    EXPECT_STREQ(tiny, "");
    EXPECT_NE(tav_get_module_path(nullptr, buf, sizeof buf), 0);
    EXPECT_NE(tav_get_module_path(reinterpret_cast<const void*>(&tav_get_module_path), nullptr, 10), 0);
}

TEST(MrSystem, FilePathForTraceHidesTheUserAndStaysInTheBuffer) {
    char buf[512];
    EXPECT_STREQ(tav_get_filepath_trace("/home/alice/lib/orvhost", buf, sizeof buf), "/home/***/lib/orvhost");
    EXPECT_STREQ(tav_get_filepath_trace("/Users/bob", buf, sizeof buf), "/Users/***");
    EXPECT_STREQ(tav_get_filepath_trace("/opt/x", buf, sizeof buf), "/opt/x");
    char small[8];
    std::memset(small, 'Z', sizeof small);
    // The size passed is 5 although the array has 8 bytes: four characters and the terminator fit,
    // and the 'Z' at index 5 shows that nothing was written beyond.
    EXPECT_STREQ(tav_get_filepath_trace("/opt/abcdefghijkl", small, 5), "/opt");
    EXPECT_EQ(small[5], 'Z');
    EXPECT_EQ(tav_get_filepath_trace("/x", nullptr, 5), nullptr);
}

TEST(MrSystem, ProcessIdAndPriority) {
    EXPECT_EQ(MrGetProcessID(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(SetCurrentThreadPriority(5), 0);
}

// Deletes itself when the last reference goes, so the flag it sets must live outside the object.
class Counted : public CMrReferenceControlT<CMrMutexThread> {
public:
    explicit Counted(bool* gone) : m_gone(gone) {}
    void OnReferenceDestory() override { *m_gone = true; delete this; }
    bool* m_gone;
};

TEST(MrReference, LastReleaseCallsOnReferenceDestory) {
    bool gone = false;
    auto* c = new Counted(&gone);
    c->AddRef();
    c->AddRef();
    // A new object starts with no references, so after two AddRef calls the first Release leaves
    // 1.
    EXPECT_EQ(c->Release(), 1u);
    EXPECT_FALSE(gone);
    // The object is gone once this returns 0, so c must not be used from here on.
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_TRUE(gone);
}

TEST(MrMutex, GuardUnlocksOnlyWhatItLocked) {
    CMrMutexThreadRecursive m;
    {
        CMrGuardRecursive g(m);
        CMrGuardRecursive again(m);  // recursive
        again.UnLock();
        // If this call reached the mutex, it would give up the level that g still holds, and g's
        // own destructor would then unlock once too often.
        again.UnLock();  // second unlock is a no-op
    }
    EXPECT_EQ(m.TryLock(), 0);
    m.UnLock();
}

}  // namespace
