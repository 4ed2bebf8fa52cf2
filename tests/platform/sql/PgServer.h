#pragma once
// A throwaway PostgreSQL server for tests and benchmarks: initdb and pg_ctl
// in a temporary directory, listening on a Unix socket in that directory
// only (no TCP), run as the `postgres` system user when the process runs as
// root. One per process; stopped and removed when the process ends.

#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lark::sql::testing {

// Runs a program with arguments (no shell); as `user` when given. Returns
// its exit status, or -1 when it could not run.
inline int RunProgram(std::vector<std::string> argv, const std::string& user = "")
{
    if (!user.empty())
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", user, "--"});
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One throwaway PostgreSQL server per test program.
class PgServer {
public:
    static PgServer& Instance()
    {
        static PgServer server;
        return server;
    }
    // Empty when the server runs; otherwise why it cannot.
    const std::string& Problem() const { return FProblem; }
    std::string ConnectionString() const { return "host=" + FDir + " port=5432 dbname=postgres user=postgres"; }

    ~PgServer()
    {
        if (FStarted)
            RunProgram({kBin + "pg_ctl", "-D", FDir + "/data", "-m", "immediate", "-w", "stop"}, FUser);
        if (!FDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(FDir, ignored);
        }
    }

private:
    static inline const std::string kBin = "/usr/lib/postgresql/15/bin/";

    PgServer()
    {
        if (!std::filesystem::exists(kBin + "initdb") || !std::filesystem::exists(kBin + "pg_ctl")) {
            FProblem = "the PostgreSQL 15 server programs are not installed (" + kBin + ")";
            return;
        }
        if (geteuid() == 0) {
            const passwd* account = getpwnam("postgres");
            if (account == nullptr) {
                FProblem = "running as root and there is no postgres user to run the server";
                return;
            }
            FUser = "postgres";
            FUid = account->pw_uid;
            FGid = account->pw_gid;
        }
        char pattern[] = "/tmp/lark-pg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            FProblem = "no temporary directory";
            return;
        }
        FDir = pattern;
        if (!FUser.empty() && chown(FDir.c_str(), FUid, FGid) != 0) {
            FProblem = "cannot hand the temporary directory to the postgres user";
            return;
        }
        if (RunProgram({kBin + "initdb", "-D", FDir + "/data", "-A", "trust", "-U", "postgres", "-E", "UTF8",
                        "--locale=C", "--no-sync", "--no-instructions"},
                       FUser) != 0) {
            FProblem = "initdb failed";
            return;
        }
        if (RunProgram({kBin + "pg_ctl", "-D", FDir + "/data", "-l", FDir + "/log", "-w", "-t", "60", "-o",
                        "-c listen_addresses='' -k " + FDir + " -c fsync=off -c full_page_writes=off", "start"},
                       FUser) != 0) {
            FProblem = "the server did not start (see " + FDir + "/log)";
            return;
        }
        FStarted = true;
    }

    std::string FProblem;
    std::string FDir;
    std::string FUser;
    uid_t FUid = 0;
    gid_t FGid = 0;
    bool FStarted = false;
};

} // namespace lark::sql::testing
