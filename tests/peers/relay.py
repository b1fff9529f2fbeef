#!/usr/bin/env python3
"""
A TCP relay on 127.0.0.1 between a client and a server that can pass,
hold, delay or drip the server's bytes, always in order; the client's bytes
always pass at once.  It stands between the console and the server
stand-in, to make an established connection slow or silent at a chosen
moment.

Modes, for every connection, the open ones and those to come:
  pass            the server's bytes go on as they come (held bytes first)
  hold            the server's bytes are kept until another mode
  delay MS        each piece of the server's bytes goes on MS after it came
  drip MS         the server's bytes go on one at a time, MS apart
  greeting-hold   a new connection's first line from the server goes on,
                  then its bytes are held (open connections are held)

As a module: Relay(port).set_mode("hold") ...; .port is where to connect.
As a program: relay.py --to PORT [--mode MODE [MS]] prints "PORT N" and
then takes modes on standard input, one a line; it ends at end of input.
Connections it counts: .stats() gives the connections made and the turns:
times the client spoke after the server had spoken since its last word.
"""
import argparse
import collections
import select
import socket
import sys
import threading
import time


class _Pipe:
    """One relayed connection."""

    def __init__(self, relay, client):
        self.relay = relay
        self.client = client
        self.server = socket.create_connection((relay.host, relay.target), timeout=10)
        self.server.settimeout(None)
        self.pending = collections.deque()   # (due time, bytes) from the server
        self.greeted = False                  # greeting-hold: the first line has gone on
        self.server_spoke = False
        self.closed_server = False

    def fds(self):
        return [self.client, self.server]


class Relay:
    def __init__(self, target, host="127.0.0.1", mode="pass", ms=0):
        self.host = host
        self.target = target
        self.lock = threading.Lock()
        self.mode, self.ms = mode, ms
        self.pipes = []
        self.connections = 0
        self.turns = 0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.stop = False
        self.wake_r, self.wake_w = socket.socketpair()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def set_mode(self, mode, ms=0):
        if mode not in ("pass", "hold", "delay", "drip", "greeting-hold"):
            raise ValueError("unknown relay mode %r" % mode)
        with self.lock:
            self.mode, self.ms = mode, int(ms)
            now = time.monotonic()
            for p in self.pipes:
                # Bytes already waiting take the new mode's time from now.
                p.pending = collections.deque((now, b) for _, b in p.pending)
                if mode == "greeting-hold":
                    p.greeted = True
        self.wake_w.send(b"x")

    def stats(self):
        with self.lock:
            return {"connections": self.connections, "turns": self.turns}

    def close(self):
        self.stop = True
        self.wake_w.send(b"x")
        self.thread.join(5)
        for p in list(self.pipes):
            self._drop(p)
        self.listener.close()

    def _drop(self, p):
        if p in self.pipes:
            self.pipes.remove(p)
        for s in p.fds():
            try:
                s.close()
            except OSError:
                pass

    def _holding(self, p):
        if self.mode == "hold":
            return True
        return self.mode == "greeting-hold" and p.greeted

    def _send_due(self, p, now):
        """Passes on what may go now; the next time something falls due, or None."""
        while p.pending and not self._holding(p):
            due, data = p.pending[0]
            if self.mode == "delay" and due + self.ms / 1000.0 > now:
                return due + self.ms / 1000.0
            if self.mode == "drip":
                if due > now:
                    return due
                piece, rest = data[:1], data[1:]
            elif self.mode == "greeting-hold":
                cut = data.find(b"\n")
                piece, rest = (data, b"") if cut < 0 else (data[:cut + 1], data[cut + 1:])
                if cut >= 0:
                    p.greeted = True
            else:
                piece, rest = data, b""
            try:
                p.client.sendall(piece)
            except OSError:
                return None
            p.pending.popleft()
            if rest:
                nxt = now + self.ms / 1000.0 if self.mode == "drip" else now
                p.pending.appendleft((nxt, rest))
        if p.closed_server and not p.pending:
            try:
                p.client.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        return None

    def _run(self):
        while not self.stop:
            with self.lock:
                now = time.monotonic()
                wake = [self._send_due(p, now) for p in self.pipes]
                wake = [w for w in wake if w is not None]
                fds = [self.listener, self.wake_r]
                for p in self.pipes:
                    fds.append(p.client)
                    if not p.closed_server:
                        fds.append(p.server)
            timeout = max(0.0, min(wake) - time.monotonic()) if wake else None
            ready, _, _ = select.select(fds, [], [], timeout)
            with self.lock:
                for s in ready:
                    if s is self.wake_r:
                        self.wake_r.recv(64)
                    elif s is self.listener:
                        c, _ = self.listener.accept()
                        try:
                            p = _Pipe(self, c)
                        except OSError:
                            c.close()
                            continue
                        if self.mode == "greeting-hold":
                            p.greeted = False
                        self.pipes.append(p)
                        self.connections += 1
                    else:
                        self._io(s, time.monotonic())

    def _io(self, s, now):
        for p in self.pipes:
            if s is p.client:
                data = self._recv(s)
                if not data:
                    self._drop(p)
                    return
                if p.server_spoke:
                    self.turns += 1
                    p.server_spoke = False
                try:
                    p.server.sendall(data)
                except OSError:
                    self._drop(p)
                return
            if s is p.server:
                data = self._recv(s)
                if not data:
                    p.closed_server = True
                    return
                p.server_spoke = True
                if self.mode == "drip" and not p.pending:
                    now += self.ms / 1000.0
                p.pending.append((now, data))
                return

    @staticmethod
    def _recv(s):
        try:
            return s.recv(65536)
        except OSError:
            return b""


def main():
    ap = argparse.ArgumentParser(description="a relay that can hold a server's bytes")
    ap.add_argument("--to", type=int, required=True, help="the server's port on 127.0.0.1")
    ap.add_argument("--mode", nargs="+", default=["pass"], help="the first mode [MS]")
    a = ap.parse_args()
    relay = Relay(a.to, mode=a.mode[0], ms=int(a.mode[1]) if len(a.mode) > 1 else 0)
    print("PORT %d" % relay.port, flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            relay.set_mode(words[0], int(words[1]) if len(words) > 1 else 0)
            print("OK %s" % line.strip(), flush=True)
        except ValueError as e:
            print("ERROR %s" % e, flush=True)
    relay.close()


if __name__ == "__main__":
    main()
