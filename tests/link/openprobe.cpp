// Opens one device through the link and prints why it failed, so that a test
// running as root can try an open as another user.
// Output: error number, lock file, lock owner, description; tab-separated.
#include "link/UComm.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: openprobe DEVICE\n");
        return 2;
    }
    TKVComm link;
    const bool opened = link.OpenDevice(QString::fromLocal8Bit(argv[1]));
    const TOpenFailure& failure = link.LastOpenFailure();
    std::printf("%d\t%s\t%lld\t%s\n", int(failure.error), qPrintable(failure.lockFile),
                failure.lockOwner, qPrintable(describeOpenFailure(failure)));
    return opened ? 0 : 1;
}
