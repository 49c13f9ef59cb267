// The test programs' entry point: GoogleTest's, and one line at the end
// when every case that ran was skipped and nothing failed or leaked, which
// CTest shows as a skipped suite (cmake/gtest_suites.cmake).
//
// No test restarts the machine it runs on: the host restart runs a program
// that does nothing unless a test names a stand-in of its own.
#include <gtest/gtest.h>

#include <cstdio>

#include "plat/host_reboot.h"

#ifdef PBX_ASAN
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    pbx::plat::host_reboot.shutdown_program = "/bin/false";
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed != 0 || run.test_to_run_count() == 0 || run.skipped_test_count() != run.test_to_run_count())
        return failed;
#ifdef PBX_ASAN
    // The check at the exit would come after the line: a leak must still
    // fail the run.
    __lsan_do_leak_check();
#endif
    std::printf("every case of this run was skipped\n");
    return 0;
}
