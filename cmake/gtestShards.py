#!/usr/bin/env python3
"""Runs a GoogleTest binary's tests a batch per process, reported one by one.

A console test process pays the sanitizers' start, the toolkit's set-up and
its fonts before it checks anything; one process per test made that start
most of the suite's time.  So ctest knows each test by name as before, but
a test's entry only reads the result that its batch ("shard") wrote:

  discover  lists the binary's tests (at ctest time, when the binary is newer
            than the list) and writes the ctest script: one shard entry per
            batch, a fixture its tests require, and one entry per test.
  run       runs a shard: the binary with a filter of the batch's tests,
            reading GoogleTest's progress lines.  A test that crashes, or
            runs past its limit, fails alone: the process is ended and the
            tests not yet run go on in a new one.  A process that fails
            after its tests passed (the leak check at exit) has each of its
            tests run alone, to tell which one it was.
Each test's own entry is cmake/gtestCheck.sh: it prints the test's output
and passes, fails or skips as the test did.

A test that works the display's one pointer (--own-display) runs in a shard
of its own on a private Xvfb: on the shared display another process's
window can open under the pointer and take its click.
"""
import argparse
import os
import shutil
import re
import select
import signal
import subprocess
import sys
import time

# A test's own output may end without a line end: the marks are looked for
# anywhere in a line.
RUN = re.compile(r'\[ RUN      \] (\S+)$')
END = re.compile(r'\[(       OK |  FAILED  |  SKIPPED )\] (\S+?)(,| \(|$)')


def result_file(results, name):
    safe = re.sub(r'[^A-Za-z0-9_.-]', lambda m: '%%%02X' % ord(m.group(0)), name)
    return os.path.join(results, safe + '.txt')


def cmake_quote(s):
    eq = '='
    while (']' + eq + ']') in s:
        eq += '='
    return '[' + eq + '[' + s + ']' + eq + ']'


def list_tests(binary):
    out = subprocess.run([binary, '--gtest_list_tests'], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, check=True, timeout=300,
                         env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0')).stdout
    tests = []
    suite = None
    for line in out.decode('utf-8', 'replace').splitlines():
        if not line.strip() or line.startswith('Running main()'):
            continue
        body = line.split('#', 1)[0].rstrip()
        if not line.startswith(' '):
            suite = body.strip()
        elif suite is not None:
            tests.append(suite + body.strip())
    return tests


def shards_of(tests, size, solo, own):
    """Consecutive tests, a suite kept whole where it fits; solo suites alone."""
    shards = []
    cur = []
    last_suite = None
    for t in tests:
        suite = t.split('.', 1)[0]
        alone = (solo is not None and solo.search(t)) or (own is not None and own.search(t))
        if alone:
            shards.append([t])
            continue
        if cur and (len(cur) >= size or (suite != last_suite and len(cur) >= size // 2)):
            shards.append(cur)
            cur = []
        cur.append(t)
        last_suite = suite
    if cur:
        shards.append(cur)
    return shards


def discover(a):
    tests = list_tests(a.binary)
    solo = re.compile(a.solo) if a.solo else None
    own = re.compile(a.own_display) if a.own_display else None
    os.makedirs(a.results, exist_ok=True)
    lines = []
    me = os.path.abspath(__file__)
    env = a.env or []
    for i, shard in enumerate(shards_of([t for t in tests if 'DISABLED_' not in t], a.size, solo, own)):
        sname = '%s.shard%d' % (a.prefix.rstrip('.'), i)
        listing = os.path.join(a.results, 'shard%d.list' % i)
        with open(listing, 'w') as f:
            f.write('\n'.join(shard) + '\n')
        cmd = [a.python, me, 'run', '--binary', a.binary, '--results', a.results,
               '--list', listing, '--timeout', str(a.timeout)]
        if own is not None and own.search(shard[0]):
            cmd.append('--own-display')
        lines.append('add_test(%s %s)' % (cmake_quote(sname), ' '.join(cmake_quote(c) for c in cmd)))
        props = ['FIXTURES_SETUP', cmake_quote(sname), 'COST', str(len(shard) * a.weight),
                 'TIMEOUT', str(a.timeout * 4 + 60), 'LABELS', 'shard']
        if env:
            props += ['ENVIRONMENT', cmake_quote(';'.join(env))]
        lines.append('set_tests_properties(%s PROPERTIES %s)' % (cmake_quote(sname), ' '.join(props)))
        for t in shard:
            name = a.prefix + t
            lines.append('add_test(%s /bin/sh %s %s)' % (cmake_quote(name), cmake_quote(a.checker),
                                                         cmake_quote(result_file(a.results, t))))
            lines.append('set_tests_properties(%s PROPERTIES FIXTURES_REQUIRED %s '
                         'SKIP_REGULAR_EXPRESSION %s)' % (cmake_quote(name), cmake_quote(sname),
                                                          cmake_quote('\\[  SKIPPED \\]')))
    for t in tests:
        if 'DISABLED_' in t:
            name = a.prefix + t
            lines.append('add_test(%s %s)' % (cmake_quote(name), cmake_quote(a.binary)))
            lines.append('set_tests_properties(%s PROPERTIES DISABLED TRUE)' % cmake_quote(name))
    tmp = a.out + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(tmp, a.out)


class Process:
    """One run of the binary over some tests, read as it goes."""

    def __init__(self, binary, tests, timeout):
        self.tests = tests
        self.timeout = timeout
        self.results = {}       # name -> (status, ms, output)
        self.current = None
        self.current_out = []
        self.current_start = 0
        self.outside = []       # lines outside any test (set-up, exit reports)
        self.killed = None
        self.proc = subprocess.Popen([binary, '--gtest_filter=' + ':'.join(tests)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def line(self, text):
        m = RUN.search(text)
        if m and self.current is None:
            self.current = m.group(1)
            self.current_out = [text]
            self.current_start = time.monotonic()
            return
        if self.current is not None:
            self.current_out.append(text)
            m = END.search(text)
            if m and m.group(2) == self.current:
                status = {'       OK ': 'PASSED', '  FAILED  ': 'FAILED', '  SKIPPED ': 'SKIPPED'}[m.group(1)]
                ms = re.search(r'\((\d+) ms\)', text)
                self.results[self.current] = (status, int(ms.group(1)) if ms else 0,
                                              '\n'.join(self.current_out))
                self.current = None
            return
        self.outside.append(text)

    def wait(self):
        fd = self.proc.stdout.fileno()
        pending = b''
        last_output = time.monotonic()
        while True:
            limit = self.timeout
            started = self.current_start if self.current is not None else last_output
            left = started + limit - time.monotonic()
            if left <= 0:
                self.killed = ('the test ran past its limit of %d s' % limit if self.current
                               else 'the test process was silent for %d s' % limit)
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                break
            ready, _, _ = select.select([fd], [], [], min(left, 1))
            if not ready:
                # A program the tests started may hold the pipe after the
                # binary ended: the binary's end is the end.
                if self.proc.poll() is not None:
                    break
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            last_output = time.monotonic()
            pending += chunk
            *done, pending = pending.split(b'\n')
            for raw in done:
                self.line(raw.decode('utf-8', 'replace'))
        if pending:
            self.line(pending.decode('utf-8', 'replace'))
        self.proc.stdout.close()
        rc = self.proc.wait()
        # Anything the binary's children left in its session goes too.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        return rc


def describe(rc):
    if rc < 0:
        try:
            return 'signal %s' % signal.Signals(-rc).name
        except ValueError:
            return 'signal %d' % -rc
    return 'exit status %d' % rc


def run_tests(binary, tests, timeout):
    """Runs the tests, a process at a time; returns name -> (status, ms, output)."""
    results = {}
    pending = list(tests)
    while pending:
        p = Process(binary, pending, timeout)
        rc = p.wait()
        tail = '\n'.join(p.outside)
        results.update(p.results)
        if p.current is not None:
            why = p.killed or 'the test process ended during the test (%s)' % describe(rc)
            results[p.current] = ('FAILED', 0, '\n'.join(p.current_out + ['', '*** ' + why, tail]))
        elif p.killed or (rc != 0 and (rc != 1 or 'Sanitizer' in tail or
                                       not any(r[0] == 'FAILED' for r in p.results.values()))):
            # A failed test explains exit status 1; a report at exit does not.
            why = p.killed or 'the test process failed after its tests (%s)' % describe(rc)
            passed = [t for t, r in p.results.items() if r[0] == 'PASSED']
            if len(p.tests) == 1 or len(passed) <= 1:
                for t in passed or p.tests:
                    out = p.results[t][2] if t in p.results else ''
                    results[t] = ('FAILED', 0, out + '\n\n*** ' + why + '\n' + tail)
            else:
                # Tells which of them it was: each alone.
                blamed = False
                for t in passed:
                    alone = run_tests(binary, [t], timeout)[t]
                    if alone[0] == 'FAILED':
                        results[t] = alone
                        blamed = True
                if not blamed:
                    for t in passed:
                        results[t] = ('FAILED', 0, p.results[t][2] + '\n\n*** ' + why +
                                      ', and no test of the process fails alone\n' + tail)
        done = set(p.results) | ({p.current} if p.current else set())
        if not done:
            for t in pending:
                results.setdefault(t, ('FAILED', 0, '*** the binary ran no test of the filter (%s)\n%s'
                                       % (describe(rc), tail)))
            break
        pending = [t for t in pending if t not in results]
    return results


class OwnDisplay:
    """A private Xvfb for the shard, on the first display number it finds free."""

    def __init__(self):
        self.proc = None
        if not os.environ.get('DISPLAY') or shutil.which('Xvfb') is None:
            return      # no display at all: the tests skip as they would
        r, w = os.pipe()
        self.proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-nolisten', 'tcp',
                                      '-screen', '0', '1280x1024x24'],
                                     pass_fds=(w,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        os.close(w)
        number = b''
        deadline = time.monotonic() + 30
        while not number.endswith(b'\n') and time.monotonic() < deadline:
            ready, _, _ = select.select([r], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(r, 64) if ready else b''
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip().isdigit():
            self.close()
            raise RuntimeError('the private Xvfb did not start')
        os.environ['DISPLAY'] = ':' + number.strip().decode()

    def close(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None


def run(a):
    with open(a.list) as f:
        tests = [l for l in f.read().split('\n') if l]
    display = OwnDisplay() if a.own_display else None
    try:
        return run_listed(a, tests)
    finally:
        if display is not None:
            display.close()


def run_listed(a, tests):
    for t in tests:
        try:
            os.unlink(result_file(a.results, t))
        except FileNotFoundError:
            pass
    results = run_tests(a.binary, tests, a.timeout)
    for t in tests:
        status, ms, out = results.get(t, ('FAILED', 0, '*** not run'))
        tmp = result_file(a.results, t) + '.tmp'
        with open(tmp, 'w') as f:
            f.write('%s %d\n%s\n' % (status, ms, out))
        os.replace(tmp, result_file(a.results, t))
    counts = {}
    for status, ms, _ in results.values():
        counts[status] = counts.get(status, 0) + 1
    print('%d tests: %s' % (len(tests), ', '.join('%d %s' % (n, s.lower()) for s, n in sorted(counts.items()))))
    for t in sorted(tests, key=lambda t: -results.get(t, ('', 0, ''))[1])[:5]:
        print('  %6d ms  %s' % (results[t][1], t))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    d = sub.add_parser('discover')
    d.add_argument('--binary', required=True)
    d.add_argument('--prefix', required=True)
    d.add_argument('--out', required=True)
    d.add_argument('--results', required=True)
    d.add_argument('--checker', required=True)
    d.add_argument('--python', default=sys.executable)
    d.add_argument('--size', type=int, default=32)
    d.add_argument('--weight', type=int, default=1)
    d.add_argument('--timeout', type=int, default=300)
    d.add_argument('--solo', default='')
    d.add_argument('--own-display', default='')
    d.add_argument('--env', action='append')
    r = sub.add_parser('run')
    r.add_argument('--binary', required=True)
    r.add_argument('--results', required=True)
    r.add_argument('--list', required=True)
    r.add_argument('--timeout', type=int, default=300)
    r.add_argument('--own-display', action='store_true')
    a = ap.parse_args()
    return discover(a) if a.cmd == 'discover' else run(a)


if __name__ == '__main__':
    sys.exit(main())
