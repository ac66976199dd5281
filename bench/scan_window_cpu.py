#!/usr/bin/env python3
"""The window's thread against the scan worker in the real program.

Runs a command-line scan of the given folders headless (offscreen platform,
a sandbox, a copy of the application folder), follows the worker thread (the
one at nice 19) and prints the CPU time of the window's thread during the run
against the worker's. The program is left waiting on its result dialog and is
ended by this script, which started it.

    bench/scan_window_cpu.py [--build DIR] FOLDER...
"""
import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def thread_stat(pid, tid):
    """(cpu seconds, nice) of one thread, None when it is gone."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # Fields after the name start at 3 (state): utime 14, stime 15, nice 19.
    return (int(fields[11]) + int(fields[12])) / TICKS, int(fields[16])


def threads(pid):
    try:
        return [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-window-")
    process = None
    try:
        app = os.path.join(work, "app")
        shutil.copytree(os.path.join(args.build, "app"), app, symlinks=True)
        env = dict(os.environ, NORVASK_SANDBOX=os.path.join(work, "sandbox"), QT_QPA_PLATFORM="offscreen",
                   QTWEBENGINE_DISABLE_SANDBOX="1")
        os.makedirs(env["NORVASK_SANDBOX"])
        process = subprocess.Popen([os.path.join(app, "norvask6"), *args.folders], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = process.pid
        worker = None
        window_start = worker_cpu = 0.0
        started = time.monotonic()
        while process.poll() is None and time.monotonic() - started < 3600:
            if worker is None:
                for tid in threads(pid):
                    stat = thread_stat(pid, tid)
                    if stat and stat[1] == 19:
                        worker = tid
                        window_start = thread_stat(pid, pid)[0]
                        run_started = time.monotonic()
                        break
            else:
                stat = thread_stat(pid, worker)
                if stat is None:
                    wall = time.monotonic() - run_started
                    window = thread_stat(pid, pid)[0] - window_start
                    print(f"scan of {' '.join(args.folders)}: about {wall:.2f} s")
                    print(f"worker CPU {worker_cpu:.2f} s, window thread CPU {window:.2f} s "
                          f"({100 * window / max(worker_cpu, 0.01):.1f} % of the worker's)")
                    return
                worker_cpu = stat[0]
            time.sleep(0.005)
        print("the scan did not start or end")
    finally:
        if process and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
