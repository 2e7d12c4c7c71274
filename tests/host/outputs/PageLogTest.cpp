// The render page's log of the module's requests: one row per request and host sample, and a
// state report at the sample its clock names.
#include "tools/host/outputs/RenderOutputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The page's log has one row for a request repeated at one host sample (in one block), with its
// count, and the host's sample once: the request's text carries no prefix that repeats it.
TEST(PageLog, OneRowForARepeatedRequest) {
    const std::string page = ::testing::TempDir() + "render_test_repeats.html";
    const std::string wav = ::testing::TempDir() + "render_test_repeats.wav";
    RenderOutputs files;
    std::string error;
    ASSERT_TRUE(files.Open({wav, "", "", "", page}, 44100, {"Out"}, 4096, 0,
                           RenderOutputs::kWavDataLimit, error))
        << error;
    const std::vector<float> silence(4096);
    files.Samples(0, silence.size(), {silence.data()});
    const HostRequestRecord sleep{512, static_cast<int32_t>(HostOp::RequestSleep), 0, 0, 0};
    const HostRequestRecord clock{512, static_cast<int32_t>(HostOp::GetSampleClock), 0, 0, 0};
    const HostRequestRecord later{1024, static_cast<int32_t>(HostOp::RequestSleep), 0, 0, 0};
    files.Requests({sleep, clock, sleep});
    files.Requests({sleep, later});
    ASSERT_TRUE(files.Finish(RenderResult{}, "log", RenderMarks::None(), error)) << error;
    std::ifstream file(page, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("R.log.push([512,\"RequestSleep\",null,3]);\n"
                        "R.log.push([512,\"GetSampleClock\",null,1]);\n"
                        "R.log.push([1024,\"RequestSleep\",null,1]);"),
              std::string::npos)
        << text.substr(text.find("R.log.push("), 200);
    EXPECT_NE(text.find("logTotal: 3"), std::string::npos);
    file.close();
    std::remove(page.c_str());
    std::remove(wav.c_str());
}

struct LoggedReport {
    const char *name;
    uint32_t start_clock;
    uint64_t host_sample; // the block's
    uint32_t clock;       // the report's
    const char *row;      // in the page's log
};

class StateReportRow : public ::testing::TestWithParam<LoggedReport> {};

// The page's log places a state report at the sample its clock names, by signed 32-bit
// difference from the block's clock: one behind the block is before it, not 2^32 later.
TEST_P(StateReportRow, SitsAtTheSampleItsClockNames) {
    const LoggedReport &c = GetParam();
    const std::string page = ::testing::TempDir() + "render_test_log.html";
    const std::string wav = ::testing::TempDir() + "render_test_log.wav";
    RenderOutputs files;
    std::string error;
    ASSERT_TRUE(files.Open({wav, "", "", "", page}, 44100, {"Out"}, 4096, c.start_clock,
                           RenderOutputs::kWavDataLimit, error))
        << error;
    const std::vector<float> silence(4096);
    files.Samples(0, silence.size(), {silence.data()});
    files.Requests({{c.host_sample, static_cast<int32_t>(HostOp::SendPinState), 1,
                     static_cast<int32_t>(PinState::Static), c.clock}});
    ASSERT_TRUE(files.Finish(RenderResult{}, "log", RenderMarks::None(), error)) << error;
    std::ifstream file(page, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.row), std::string::npos) << text.substr(text.find("R.log.push("), 200);
    file.close();
    std::remove(page.c_str());
    std::remove(wav.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateReportRow,
    ::testing::Values(
        LoggedReport{"BehindTheFirstBlock", 0, 0, 0xFFFFFFF0u,
                     "R.log.push([0,\"SendPinState pin=1 state=Static clock=4294967280\",-16,1]);"},
        LoggedReport{"BehindALaterBlock", 100, 1024, 1100,
                     "R.log.push([1024,\"SendPinState pin=1 state=Static clock=1100\",1000,1]);"},
        LoggedReport{"InsideTheBlock", 0, 1024, 1030,
                     "R.log.push([1024,\"SendPinState pin=1 state=Static clock=1030\",1030,1]);"},
        LoggedReport{"AcrossTheClockWrap", 0xFFFFFFF0u, 8, 0x10,
                     "R.log.push([8,\"SendPinState pin=1 state=Static clock=16\",32,1]);"}),
    [](const ::testing::TestParamInfo<LoggedReport> &param) {
        return std::string(param.param.name);
    });

} // namespace
