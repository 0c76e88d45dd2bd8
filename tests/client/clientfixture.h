/*
 * Starts each test from an initialised client: SetUp scripts the address probe's answer, then runs
 * DBInit against the server, and calls() drops that probe so that tests see only their own
 * requests.
 */
#pragma once

#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"
#include "testlog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

// A client initialised against a scripted server.
class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.on("GET", "/getserverlist", {200, "", {}, 0});
        ASSERT_EQ(DBInit(server.baseUrl().c_str()), 0);
    }

    // The requests after the address probe.
    std::vector<ScriptedHttpServer::Request> calls() const
    {
        auto all = server.requests();
        // Needs a non-empty list, which the probe sent by DBInit in SetUp provides.
        all.erase(all.begin());
        return all;
    }

    void answer(const char* method, const std::string& path, const std::string& body, int status = 200,
                int delayMs = 0)
    {
        server.on(method, path, {status, body, {}, delayMs});
    }

    ScriptedHttpServer server;
};
