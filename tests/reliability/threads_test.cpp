// A host that breaks the one-thread rule: two threads calling the library at
// once must never corrupt memory, deadlock or tear the last-error record;
// each call still gets its own result. (The sanitizer build runs these
// under AddressSanitizer.)
#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using TestUtil::q;

namespace {

constexpr int kRounds = 150;
const char kAnswer[] = "{\"code\":0,\"rows\":[1]}";

// Holds threads back until all have arrived, so that their first calls
// overlap.
class StartLine
{
public:
    explicit StartLine(int parties) : m_waiting(parties) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_waiting == 0)
            m_go.notify_all();
        m_go.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    int m_waiting;
};

// What a thread saw; checked on the main thread after both ended.
struct Outcomes
{
    std::map<std::string, int> unexpected; // "call: result" of results outside the expected ones
    int answered = 0;
    std::set<std::pair<int, std::string>> records;
};

// One round of a thread's calls: guard failures of two kinds, network
// calls, the settings, the last-error record and the pinyin conversion.
void callEverything(const std::string& url, Outcomes& seen)
{
    const auto expect = [&](const char* call, long long result, std::initializer_list<long long> allowed) {
        for (long long ok : allowed)
            if (result == ok)
                return;
        ++seen.unexpected[std::string(call) + ": " + std::to_string(result)];
    };
    std::vector<char> buffer(256, '\0');
    const int size = static_cast<int>(buffer.size());
    expect("blank service id", DBDoInterface(" ", "app", "tok", 1, "{}", buffer.data(), size), {-2});
    expect("small buffer", DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), 15), {-3});
    expect("SetHttpTimeOut", SetHttpTimeOut(5000), {1});
    const int result = DBDoInterface("svc", "app", "tok", 1, "{}", buffer.data(), size);
    expect("DBDoInterface", result, {0});
    if (result == 0 && std::string(buffer.data()) == kAnswer)
        ++seen.answered;
    std::fill(buffer.begin(), buffer.end(), '\0');
    expect("DoGetHttpFileContent", DoGetHttpFileContent((url + "file").c_str(), buffer.data(), size), {6});
    expect("DBInit", DBInit(url.c_str()), {0});
    expect("DoWord2Pyjc", DoWord2Pyjc("中国", buffer.data(), size), {0});
    const TestUtil::LastErrorRecord error = TestUtil::lastError();
    seen.records.insert({error.code, error.text});
}

} // namespace

TEST(TwoHostThreads, NeitherCorruptsTheOtherNorTheSharedRecord)
{
    ScriptedHttpServer server;
    const auto answer = [](const std::string& body) {
        ScriptedHttpServer::Answer scripted;
        scripted.body = body;
        return scripted;
    };
    server.on("GET", "/getserverlist", answer("{}"));
    server.on("POST", "/svc/app/Select", answer(kAnswer));
    server.on("GET", "/file", answer("abcdef"));
    const std::string url = server.baseUrl();

    StartLine startLine(2);
    Outcomes mainSeen;
    Outcomes otherSeen;
    std::atomic<int> otherInit{99};
    std::thread other([&] {
        startLine.arriveAndWait();
        // The first DBInit of the process, from both threads at once.
        otherInit = DBInit(url.c_str());
        for (int round = 0; round < kRounds; ++round)
            callEverything(url, otherSeen);
    });
    startLine.arriveAndWait();
    const int mainInit = DBInit(url.c_str());
    for (int round = 0; round < kRounds; ++round)
        callEverything(url, mainSeen);
    other.join();

    EXPECT_EQ(mainInit, 0);
    EXPECT_EQ(otherInit.load(), 0);
    EXPECT_TRUE(mainSeen.unexpected.empty()) << ::testing::PrintToString(mainSeen.unexpected);
    EXPECT_TRUE(otherSeen.unexpected.empty()) << ::testing::PrintToString(otherSeen.unexpected);
    EXPECT_EQ(mainSeen.answered, kRounds);
    EXPECT_EQ(otherSeen.answered, kRounds);
    // The record shows whichever failure came last, but always as a whole:
    // a code with its own text.
    const std::set<std::pair<int, std::string>> whole{{-2, "传入服务id为空!"}, {-3, "内存地址小于16!"}};
    for (const auto* seen : {&mainSeen, &otherSeen})
        for (const auto& record : seen->records)
            EXPECT_EQ(whole.count(record), 1u) << record.first << " " << record.second;

    // One client for the process: its start line was written once, and the
    // log holds every line whole.
    EXPECT_EQ(TestLog::texts(1).count(q("启动：超时时间默认10秒")), 1);
    EXPECT_EQ(TestLog::texts(1).count(q("DBDoInterface成功")), 2 * kRounds);
}

// A Qt host forks while another of its threads is in a call: each child
// calls once under a deadline and is answered (it waits without Qt, whose
// threads are not in the child), whatever the other thread held.
TEST(ForkedQtHost, ChildrenCallWhileAThreadOfTheParentCalls)
{
#if defined(DOVED_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer's allocator can hold a child forked while another thread allocates";
#endif
    ScriptedHttpServer server;
    ScriptedHttpServer::Answer list;
    list.body = "{}";
    server.on("GET", "/getserverlist", list);
    ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> parentCalls{0};
    std::thread caller([&] {
        std::vector<char> answer(256, '\0');
        while (!stop) {
            DBGetServerList(answer.data(), static_cast<int>(answer.size()));
            ++parentCalls;
        }
    });
    constexpr int kForks = 100;
    int answered = 0;
    int hung = 0;
    for (int i = 0; i < kForks; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(20);
            std::vector<char> answer(256, '\0');
            ::_exit(DBGetServerList(answer.data(), static_cast<int>(answer.size())) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++answered;
    }
    stop = true;
    caller.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(answered, kForks);
    EXPECT_GT(parentCalls.load(), 0);
}
