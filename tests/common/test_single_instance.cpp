#include "common/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "tests/support/sandbox.h"

namespace {

TEST(SingleInstance, SecondStartActivatesTheFirstAndEnds) {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing_support::Sandbox sandbox;

    const auto first = common::EnsureSingleInstance("thenorvask6", "Tfnorvask");
    ASSERT_NE(first, nullptr);
    // Before the first instance has its window, a second start just ends.
    EXPECT_EQ(common::EnsureSingleInstance("thenorvask6", "Tfnorvask"), nullptr);

    platform::WindowClassEndpoint window("Tfnorvask");
    QEventLoop loop;
    QObject::connect(&window, &platform::WindowClassEndpoint::activateRequested, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    EXPECT_EQ(common::EnsureSingleInstance("thenorvask6", "Tfnorvask"), nullptr);
    EXPECT_EQ(loop.exec(), 0) << "no activation arrived";

    // Another program's mutex is independent.
    EXPECT_NE(common::EnsureSingleInstance("ostrivel!", "Tovru"), nullptr);
}

}  // namespace
