#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// Small helpers shared by the test files.
namespace TestUtil {

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }
inline QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

struct LastErrorRecord
{
    int result = 0;
    int code = 0;
    std::string text;
};

// Reads the last-error record through the exported function with a large
// zero-filled buffer.
LastErrorRecord lastError();

// A buffer filled with one byte value, to see what a call wrote.
std::vector<char> filled(size_t size, char value = '#');

// A loopback port that refuses connections for the rest of the process.
int closedPort();

// A socket listening on a free port of 127.0.0.1 (socketFlags beside
// SOCK_STREAM and SOCK_CLOEXEC, e.g. SOCK_NONBLOCK); its port in *port.
// Throws std::runtime_error when none can be had.
int listenOnLoopback(int socketFlags, int backlog, int* port);

// Whole-file helpers for transfer tests; writeFile creates missing folders
// and fails the current test when the file cannot be written.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// size bytes of every value, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed);

// The process's resident memory (VmRSS) and peak resident memory (VmHWM)
// in KiB, and setting the peak back to what is resident now, so that the
// peak of one call can be read.
long residentKiB();
long peakResidentKiB();
void resetPeakResident();

// CPU time the whole process (every thread) has used so far, in ms.
double processCpuMs();

// The process's CPU time over a second of waiting idle in the event loop
// after a call, in ms: a few when nothing of the call runs on; about a
// thousand while a thread of it reads at full speed.
double cpuMsOverAnIdleSecond();
// The most that second may take for a call that left nothing running:
// generous, since an idle process uses next to nothing whatever the
// machine's load.
constexpr double kIdleSecondCpuMs = 250;

// Memory sizes are checked only in builds without AddressSanitizer, whose
// shadow memory and quarantine make them meaningless.
#if defined(DOVED_ADDRESS_SANITIZER)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

} // namespace TestUtil

#include <ostream>

// Parameter structs of table-driven tests print as their name, so that test
// names and failure messages stay readable.
#define DOVED_PRINT_AS_NAME(Type) \
    inline void PrintTo(const Type& c, std::ostream* out) { *out << c.name; }
