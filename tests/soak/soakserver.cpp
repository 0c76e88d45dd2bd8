// The service the soak host talks to, as a process of its own so that the
// host under valgrind holds only the library's threads and allocations.
// Prints its port on the first line, serves until its stdin closes.
#include "scriptedhttpserver.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

using Answer = ScriptedHttpServer::Answer;

Answer json(const std::string& body, int status = 200)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

void script(ScriptedHttpServer& server)
{
    server.on("GET", "/getserverlist", json(R"({"code":0,"servers":["svc"]})"));
    server.on("GET", "/svc/info", json(R"({"code":0,"name":"svc"})"));
    server.on("GET", "/svc/info/", json(R"({"code":0,"database":"main"})"));
    server.on("GET", "/svc/getchannels", json(R"({"code":0,"channels":[1,2]})"));

    server.on("POST", "/svc/app/login", json(R"({"code":0,"token":"SoakToken-0123456789abcdef"})"));
    server.on("POST", "/refused/app/login", json(R"({"code":1001,"message":"wrong password"})"));
    server.on("POST", "/notoken/app/login", json(R"({"code":0})"));

    server.on("POST", "/svc/app/Select", json(R"({"code":0,"rows":[{"id":1,"name":"张伟"}]})"));
    server.on("POST", "/svc/app/Update", json("not json at all"));
    server.on("POST", "/svc/app/Delete", json("[1,2,3]"));
    server.on("POST", "/svc/app/Insert", json(R"({"rows":1})"));
    server.on("POST", "/svc/app/Procedure", json(R"({"code":1005,"message":"no such database"})"));
    server.on("POST", "/svc/app/Batch", json(R"({"code":500})", 500));
    server.on("POST", "/svc/app/BatchTransaction",
              json(R"({"code":0,"data":")" + std::string(64 * 1024, 'x') + R"("})"));
    Answer redirect = json("", 302);
    redirect.headers.emplace("Location", "/elsewhere");
    server.on("POST", "/moved/app/Select", redirect);
    Answer slow = json(R"({"code":0})");
    slow.delayMs = 1000;
    server.on("POST", "/slow/app/Select", slow);

    Answer file;
    file.body = std::string(1000, 'f');
    file.headers.emplace("Content-Type", "application/octet-stream");
    server.on("GET", "/files/a.bin", file);
}

} // namespace

int main()
{
    // Ends with the soak host, whatever way the host goes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ScriptedHttpServer server;
    script(server);
    std::cout << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
