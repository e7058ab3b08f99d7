#include <gtest/gtest.h>

#include <cerrno>

#include "LogCapture.h"
#include "duzAviv/Win32.h"
#include "zol/LogFactory.h"
#include "zol/TraceLogger.h"

namespace {

zol::LogCategory testCategory{"test.Logging", nullptr};

int piecesBuilt = 0;
unsigned int expensivePiece() {
    ++piecesBuilt;
    return 42;
}

// A message is built only when the global threshold and the logger's own both allow its priority.
TEST(Logging, MessageIsBuiltOnlyWhenBothThresholdsAllow) {
    struct Case {
        const char* name;
        zol::LOGGER_PRIORITY global;
        zol::Int32 own;
        zol::Int32 priority;
        bool built;
    };
    const Case cases[] = {
        {"both allow", zol::PRIORITY_DETAIL, zol::PRIORITY_DETAIL, 4, true},
        {"equal to both", zol::PRIORITY_FAILURE, zol::PRIORITY_FAILURE, 4, true},
        {"global forbids", zol::PRIORITY_FAILURE, zol::PRIORITY_TRACE, 3, false},
        {"own forbids", zol::PRIORITY_TRACE, zol::PRIORITY_FAILURE, 1, false},
        {"off", zol::PRIORITY_OFF, zol::PRIORITY_TRACE, 5, false},
    };
    for (const Case& c : cases) {
        testing_support::LogCapture capture(c.global);
        zol::LogFactory::loggerOf(testCategory)->setThreshold(c.own);
        piecesBuilt = 0;
        ZOL_LOG(testCategory, c.priority, "value " << expensivePiece());
        EXPECT_EQ(piecesBuilt, c.built ? 1 : 0) << c.name;
        EXPECT_EQ(capture.contains("test.Logging", c.priority, "value 42"), c.built) << c.name;
    }
    zol::LogFactory::loggerOf(testCategory)->setThreshold(zol::PRIORITY_TRACE);
}

TEST(Logging, MessageStartsWithTheSourceLine) {
    testing_support::LogCapture capture(zol::PRIORITY_TRACE);
    const int line = __LINE__ + 1;
    ZOL_LOG(testCategory, 4, "Error# " << 5u << " at " << -1);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sourceLine, std::to_string(line));
    EXPECT_EQ(entries[0].text, "Error# 5 at -1");
}

TEST(Logging, OneLoggerPerCategory) {
    zol::Logger* first = nullptr;
    zol::Logger* second = nullptr;
    zol::LogFactory::createLogger("test.Same", first);
    zol::LogFactory::createLogger("test.Same", second);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

void tracedScope(bool leaveEarly) {
    ZOL_TRACE(testCategory, "tracedScope");
    if (leaveEarly) return;
    ZOL_LOG(testCategory, 1, "inside");
}

TEST(Logging, ScopeTraceCoversEveryExitAndIsSilentAboveDetail) {
    {
        testing_support::LogCapture capture(zol::PRIORITY_DETAIL);
        tracedScope(true);
        tracedScope(false);
        const auto texts = capture.texts("test.Logging", 1);
        ASSERT_EQ(texts.size(), 5u);
        EXPECT_EQ(texts[0].rfind("Entering tracedScope", 0), 0u);
        EXPECT_EQ(texts[1], "Leaving tracedScope");
        EXPECT_EQ(texts[3], "inside");
        EXPECT_EQ(texts[4], "Leaving tracedScope");
    }
    testing_support::LogCapture capture(zol::PRIORITY_WARNING);
    tracedScope(false);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(zol::LogFactory::traceLogger(testCategory), nullptr);
}

// Stands for a log output whose writing changes the thread's errors, as opening a file does on Windows.
void clobberingSink(void*, const zol::Logger&, zol::Int32, const zol::String&) {
    SetLastError(ERROR_ALREADY_EXISTS);
    errno = ENOENT;
}

TEST(Logging, WritingAMessageKeepsTheThreadsErrors) {
    testing_support::LogCapture capture(zol::PRIORITY_TRACE);
    zol::LogFactory::setSink(&clobberingSink, nullptr);
    SetLastError(ERROR_IO_PENDING);
    errno = EAGAIN;
    ZOL_LOG(testCategory, 4, "Createfile failed. GetLastError: " << 997u);
    tracedScope(false);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
