// notify-host's memory against the size of its scenario: each case runs the
// real program as a child process on a generated scenario and reads the
// child's peak resident set size from wait4(). Side by side, 5 MB and 50 MB
// show whether memory grows with the scenario.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char **environ;

namespace {

enum Source { FromFile, FromPipe, CheckOnly };

// About megabytes MB of quick commands that keep the registry small; with
// CheckOnly the last line is bad, so that only the checking pass runs.
QString scenarioFile(int megabytes, bool badLastLine)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(
        QStringLiteral("scenario-%1MB%2.txt").arg(megabytes).arg(badLastLine ? "-bad" : ""));
    if (QFile::exists(path))
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray pair = "subscribe Logger 9\nunsubscribe Logger 9\n";
    const qint64 size = qint64(megabytes) * 1024 * 1024;
    const QByteArray block = pair.repeated(4096);
    while (file.size() < size)
        file.write(block);
    if (badLastLine)
        file.write("bad\n");
    return path;
}

// Copies the file into the pipe's write end, then closes it.
void feed(const QString &path, int fd)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(1 << 16);
            for (qint64 done = 0; done < chunk.size();) {
                const ssize_t written =
                    ::write(fd, chunk.constData() + done, size_t(chunk.size() - done));
                if (written <= 0)
                    break;
                done += written;
            }
        }
    }
    ::close(fd);
}

struct ChildRun
{
    int exitCode = -1;
    long peakKb = 0;
};

ChildRun runHost(const QString &scenario, Source source)
{
    ChildRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int pipeFds[2] = {-1, -1};
    const QByteArray path = QFile::encodeName(scenario);
    QByteArray argument = path;
    if (source == FromPipe) {
        if (::pipe(pipeFds) != 0)
            return run;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        argument = "-";
    }
    // NOTIFY_BENCH_HOST measures another build of notify-host the same way.
    QByteArray host = qgetenv("NOTIFY_BENCH_HOST");
    if (host.isEmpty())
        host = NOTIFY_HOST_FILE;
    char *argv[] = {host.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, host.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    std::thread feeder;
    if (source == FromPipe) {
        ::close(pipeFds[0]);
        feeder = std::thread(feed, scenario, pipeFds[1]);
    }
    int status = 0;
    rusage usage{};
    const bool waited = spawned == 0 && wait4(pid, &status, 0, &usage) == pid;
    if (feeder.joinable())
        feeder.join();
    if (!waited || !WIFEXITED(status))
        return run;
    run.exitCode = WEXITSTATUS(status);
    run.peakKb = usage.ru_maxrss; // kilobytes on Linux
    return run;
}

void BM_HostPeakRss(benchmark::State &state)
{
    const int megabytes = int(state.range(0));
    const auto source = Source(state.range(1));
    const QString scenario = scenarioFile(megabytes, source == CheckOnly);
    ChildRun run;
    for (auto _ : state)
        run = runHost(scenario, source);
    if (run.exitCode != (source == CheckOnly ? 2 : 0)) {
        state.SkipWithError("notify-host failed");
        return;
    }
    state.counters["peak_rss_MB"] = double(run.peakKb) / 1024;
    state.counters["scenario_MB"] = double(QFile(scenario).size()) / (1024 * 1024);
}

} // namespace

// Source: 0 a file, 1 a pipe on standard input, 2 a file whose last line is
// bad (the checking pass alone).
BENCHMARK(BM_HostPeakRss)
    ->ArgNames({"MB", "source"})
    ->ArgsProduct({{5, 50}, {FromFile, FromPipe, CheckOnly}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif
