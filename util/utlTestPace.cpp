/*
 * Pauses the calling thread for a delay taken from the environment.
 */
#include "util/utlTestPace.h"

#include <QThread>
#include <QtGlobal>

int TestPace()
{
    // Read once, at the first call; later changes go unnoticed.
    static const int pace = qEnvironmentVariableIntValue("SETUP_TEST_PACE_MS");
    return pace > 0 ? pace : 0;
}

void PaceForTests()
{
    if (const int ms = TestPace())
        QThread::msleep(ms);
}
