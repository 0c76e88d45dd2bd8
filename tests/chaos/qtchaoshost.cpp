// The chaos workload in a Qt host: one worker on the application object's
// thread, its calls made from inside the running event loop, as a Qt
// program makes them. A Qt host calls from that thread only, so the
// harness runs several of these side by side for several workers.
//
//   chaos_qt_host <address> <timeout ms> <folder> <seconds> <seed> <worker id>
#include "workload.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <address> <timeout ms> <folder> <seconds> <seed> <worker id>\n", argv[0]);
        return 2;
    }
    ChaosWorker worker{};
    worker.id = std::atoi(argv[6]);
    worker.seed = static_cast<unsigned int>(std::strtoul(argv[5], nullptr, 10));
    worker.folder = argv[3];
    worker.deadlineUs = chaosNowUs() + std::atoll(argv[4]) * 1000000LL;
    QTimer::singleShot(0, &application, [&] {
        if (chaosInit(argv[1], std::atoi(argv[2]), worker.deadlineUs) != 0) {
            std::fprintf(stderr, "the service never answered the probe\n");
            application.exit(1);
            return;
        }
        chaosRunWorker(&worker);
        application.exit(worker.failed);
    });
    return application.exec();
}
