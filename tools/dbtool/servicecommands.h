#pragma once

struct Invocation;
struct LastErrorRecord;
class AnswerBuffer;

// The subcommands of the service functions (DBInit ... DBDoProgressInterface).
// Each one initialises the library with the service address first, as a host
// does, and sends its request once.
class ServiceCommands
{
public:
    static int init(const Invocation& invocation);
    static int serverList(const Invocation& invocation);
    static int serverInfo(const Invocation& invocation);
    static int channels(const Invocation& invocation);
    static int dbInfo(const Invocation& invocation);
    static int login(const Invocation& invocation);
    // select ... batchtx: the kind comes from the subcommand.
    static int operation(const Invocation& invocation);

private:
    static bool openService(const Invocation& invocation);
    static int runOperation(const Invocation& invocation, const char* body, AnswerBuffer& buffer);
    // Prints the answer for code 0, else the failure (the record as it was
    // before the call tells whether the call recorded it); the exit status.
    static int deliver(const Invocation& invocation, int code, const AnswerBuffer& buffer,
                       const LastErrorRecord& before);
};
