#pragma once
// Cases that need an ordinary user's rights. The superuser reads, writes and
// removes whatever it likes, so when the suite runs as root such a case runs
// again in a child of this test program under an unprivileged account, and
// the child's result (pass, failure or skip) becomes the case's.
//
//     void TestX::lockedFolder()
//     {
//         RUN_UNPRIVILEGED();
//         ... the case, as an ordinary user ...
//     }

namespace Unprivileged {

// True when the current case was run by the child: the caller returns at
// once, its result already recorded. False when this process is not the
// superuser and runs the case itself.
bool rerun(const char *file, int line);

// The account the child runs as.
unsigned accountId();

// The same with another account: one missing from the user database stands
// for a user whose home folder is unknown.
bool rerunAs(unsigned account, const char *file, int line);
unsigned unknownAccountId();

} // namespace Unprivileged

#define RUN_UNPRIVILEGED()                                  \
    do {                                                    \
        if (Unprivileged::rerun(__FILE__, __LINE__))        \
            return;                                         \
    } while (0)

#define RUN_AS_UNKNOWN_USER()                                                          \
    do {                                                                               \
        if (Unprivileged::rerunAs(Unprivileged::unknownAccountId(), __FILE__, __LINE__)) \
            return;                                                                    \
    } while (0)
