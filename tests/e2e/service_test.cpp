// The whole tool against the local recognition service: the token is fetched at start, and
// each button shows the service's JSON answer for the sample pictures.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/globals.h"
#include "app/main_window.h"
#include "app/toolkit/qt/convert.h"
#include "tests/app/dialog_script.h"
#include "tests/app/main_window_shown.h"
#include "tests/support/service_process.h"

namespace {

// Builds the path by plain concatenation, so the prefix from SourcePath has to end in a slash for
// the sample name to land inside the samples directory.
QString Sample(const char* name) {
    return QString::fromStdString(servicetest::SourcePath("app/samples/")) + name;
}

TEST(LocalServiceTest, ShowsTheServiceAnswersForThePlateAndThePlant) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    servicetest::ServiceProcess service;
    // Port 0 in the listen address means the real address is only known once the service runs,
    // which is why HostPort is read back after Start.
    ASSERT_TRUE(
        service.Start(servicetest::ServiceBinary(),
                      {"--listen", "127.0.0.1:0", "--state-dir", state.path().toStdString()}, ""));
    // Both variables are set before CreateSession and Show, since the token is fetched at start
    // and would otherwise go to the wrong host or fail the certificate check.
    setenv("RECOGNIZER_HOST", service.HostPort().c_str(), 1);
    setenv("SSL_CERT_FILE", service.Authority().c_str(), 1);

    CreateSession();
    {
        MainWindow window;
        window.Show();
        // A non-empty token here proves the start-up token request reached the service and was
        // accepted.
        EXPECT_GT(TextLength(accessToken), 0);
        QWidget* top = TopWindow();
        ASSERT_NE(top, nullptr);
        struct {
            const char* picture;
            const char* button;
            const char* inAnswer;  // what the answer must hold
        } cases[] = {{"plate.jpg", "按钮3", "F0236"}, {"plant.jpg", "按钮2", "向日葵"}};
        for (const auto& c : cases) {
            // Queues the path the next file dialog returns, so the click on 按钮1 loads that sample
            // without a user.
            dialog_script::Next(Sample(c.picture));
            QTest::mouseClick(top->findChild<QPushButton*>(QString::fromUtf8("按钮1")),
                              Qt::LeftButton);
            // Checks that the picture was loaded before recognizing it, so an empty answer cannot
            // hide a failed load.
            EXPECT_GT(TextLength(encodedPicture), 0) << c.picture;
            QTest::mouseClick(top->findChild<QPushButton*>(QString::fromUtf8(c.button)),
                              Qt::LeftButton);
            const QString answer = toolkit::qt::ToQString(window.EditBox1().GetText());
            EXPECT_TRUE(answer.startsWith('{')) << c.picture << ": " << answer.toStdString();
            // Trimmed because the answer may end in whitespace after the closing brace.
            EXPECT_TRUE(answer.trimmed().endsWith('}')) << c.picture;
            EXPECT_TRUE(answer.contains(QString::fromUtf8(c.inAnswer))) << c.picture;
            std::printf("%s: %s\n", c.picture, answer.toUtf8().constData());
        }
    }
    // Runs after the window's scope has ended, so the window is destroyed before the globals are
    // released.
    ReleaseGlobals();
    unsetenv("RECOGNIZER_HOST");
    unsetenv("SSL_CERT_FILE");
}

}  // namespace
