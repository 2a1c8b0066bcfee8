"""A private PostgreSQL for the Python tests: initdb into a folder of the
test's own, the server in the foreground with its socket there and no TCP
port, stopped with the test; if the test dies first, the kernel sends the
server SIGQUIT (an immediate stop) as its parent goes.

    server = postgres_server.start(folder)   # None: the server programs are missing
    uri = server.create_database("jokes")
    server.query("jokes", "SELECT 1")
    server.stop()

QUILLOMAT_POSTGRES_BIN names the folder of initdb, pg_ctl and postgres, as for
the C++ tests; otherwise the newest under /usr/lib/postgresql.
"""
import ctypes
import glob
import os
import pwd
import signal
import subprocess

from wait_for import wait_for

SUPERUSER = "jokeserver_test"
PR_SET_PDEATHSIG = 1


def _binaries():
    def complete(folder):
        return all(os.path.exists(os.path.join(folder, name))
                   for name in ("initdb", "postgres", "psql"))
    chosen = os.environ.get("QUILLOMAT_POSTGRES_BIN")
    if chosen is not None:
        return chosen if complete(chosen) else None
    found = [folder for folder in glob.glob("/usr/lib/postgresql/*/bin") if complete(folder)]
    found.sort(key=lambda folder: int(folder.split("/")[-2]) if folder.split("/")[-2].isdigit() else 0)
    return found[-1] if found else None


def _account():
    """Who runs the server: PostgreSQL refuses root, so postgres or nobody then."""
    if os.geteuid() != 0:
        return None
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    raise RuntimeError("running as root and neither postgres nor nobody exists")


def _become(account, death_signal=None):
    """A preexec_fn: the account's ids, then the signal for when the parent
    goes (set after them, as a change of ids clears it)."""
    def run():
        if account is not None:
            os.setgroups([])
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
        if death_signal is not None:
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(death_signal), 0, 0, 0)
    return run


class PostgresServer:
    def __init__(self, binaries, folder):
        self.binaries = binaries
        self.account = _account()
        self.folder = os.path.join(folder, "postgres")
        self.socket = os.path.join(self.folder, "socket")
        data = os.path.join(self.folder, "data")
        os.makedirs(self.socket)
        if self.account is not None:
            # The server's user must reach its folder through the test's.
            os.chmod(folder, 0o755)
            for path in (self.folder, self.socket):
                os.chown(path, self.account.pw_uid, self.account.pw_gid)
        subprocess.run([os.path.join(binaries, "initdb"), "-D", data, "-U", SUPERUSER,
                        "-A", "trust", "-E", "UTF8", "--no-locale", "-N"],
                       check=True, capture_output=True, preexec_fn=_become(self.account))
        self.log = open(os.path.join(folder, "postgres.log"), "w")
        self.process = subprocess.Popen(
            [os.path.join(binaries, "postgres"), "-D", data, "-k", self.socket,
             "-c", "listen_addresses=", "-c", "fsync=off"],
            stdout=self.log, stderr=subprocess.STDOUT,
            preexec_fn=_become(self.account, signal.SIGQUIT))
        wait_for(lambda: self.process.poll() is not None or self._answers(), "PostgreSQL to start",
                 timeout=30)
        if self.process.poll() is not None:
            raise RuntimeError("PostgreSQL did not start; see " + self.log.name)

    def _answers(self):
        return subprocess.run(self._psql("postgres", "SELECT 1"), capture_output=True).returncode == 0

    def _psql(self, database, sql):
        return [os.path.join(self.binaries, "psql"), "-X", "-q", "-t", "-A", "-h", self.socket,
                "-U", SUPERUSER, "-d", database, "-c", sql]

    def query(self, database, sql):
        """The rows of one statement, as psql prints them unaligned."""
        return subprocess.run(self._psql(database, sql), capture_output=True, text=True,
                              check=True).stdout.strip()

    def create_database(self, name):
        """Makes the database and returns its connection URI."""
        self.query("postgres", "CREATE DATABASE " + name)
        return "postgresql:///%s?host=%s&user=%s" % (name, self.socket, SUPERUSER)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            self.process.wait(timeout=30)
        self.log.close()


def start(folder):
    """Starts a server in folder; None when the server programs are missing."""
    binaries = _binaries()
    return PostgresServer(binaries, folder) if binaries else None
