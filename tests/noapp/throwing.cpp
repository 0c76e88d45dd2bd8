// A C++ host without Qt whose progress callback throws: the call fails
// with -10 once its exchange has ended, the exception never reaches the
// host, nothing of the call writes into the host's buffer after it
// returned, and the next call works.
//
//   throwing <slow service address>
#include "dovEdIdeZerOrurovazo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int g_calls = 0;

void throwFromCallback(QWidget*)
{
    ++g_calls;
    throw std::runtime_error("the host's own failure");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: throwing <slow service address>\n");
        return 2;
    }
    std::printf("DBInit: %d\n", DBInit(argv[1]));
    char token[256] = {};
    std::printf("DBLogin: %d\n", DBLogin("127.0.0.1", "demo", "app", token, sizeof token - 1));
    char buffer[4096] = {};
    int result = 0;
    bool caught = false;
    try {
        result = DBDoProgressInterface("demo", "app", token, 1, R"({"sql":"SELECT 1 AS one"})", buffer,
                                       sizeof buffer - 1, nullptr, throwFromCallback);
    } catch (...) {
        caught = true;
    }
    char text[512] = {};
    int code = 0;
    DBGetLastError(text, sizeof text - 1, &code);
    std::printf("DBDoProgressInterface: %d, callback calls %d, exception reached the host %d, last error %d\n",
                result, g_calls, caught ? 1 : 0, code);
    // The host's own bytes, where the answer would have gone; the service
    // answers within the next second.
    const std::string mine = "the host's own bytes";
    std::memcpy(buffer, mine.c_str(), mine.size() + 1);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("buffer after the call: %s\n", buffer);
    char list[4096] = {};
    std::printf("next call: %d\n", DBGetServerList(list, sizeof list - 1));
    return 0;
}
