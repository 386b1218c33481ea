#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that delays every chunk it forwards, in each direction: a stand-in
for a network path with a round trip of twice the delay, in front of a server on loopback.

Usage: delay_relay.py TARGET_PORT DELAY_MS [LIFETIME_S]

Listens on a free port of 127.0.0.1 and prints "READY <port>"; each connection accepted is
joined to 127.0.0.1:TARGET_PORT. Whatever arrives on either side is held DELAY_MS from the
moment it was read, then written to the other side, in order, so that data keeps flowing
while earlier chunks wait (a delay, not a rate limit). An end of stream is passed on after
the same delay. Prints "STATS {...}" (connections joined, bytes each way in all and for each
connection) when it gets SIGTERM, and ends by itself after LIFETIME_S (default 900)."""

import asyncio
import json
import signal
import sys

CHUNK = 64 * 1024


async def _forward(reader, writer, delay, counter, stats, own):
    """Reads chunks from reader and writes each to writer `delay` seconds after it came."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            stats[counter] += len(data)
            own[counter] += len(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(CHUNK)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    finally:
        sender.cancel()


async def _join(client_reader, client_writer, target, delay, stats):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    stats["connections"] += 1
    own = {"to_server": 0, "to_client": 0}
    stats["per_connection"].append(own)
    ways = [_forward(client_reader, server_writer, delay, "to_server", stats, own),
            _forward(server_reader, client_writer, delay, "to_client", stats, own)]
    try:
        results = await asyncio.gather(*ways, return_exceptions=True)
        if any(isinstance(r, Exception) for r in results):
            stats["reset"] += 1
    finally:
        for w in (client_writer, server_writer):
            w.close()


async def _main(target, delay, lifetime):
    stats = {"connections": 0, "reset": 0, "to_server": 0, "to_client": 0,
             "per_connection": []}
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, done.set)
    server = await asyncio.start_server(
        lambda r, w: _join(r, w, target, delay, stats), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    try:
        await asyncio.wait_for(done.wait(), lifetime)
    except asyncio.TimeoutError:
        pass
    server.close()
    print("STATS " + json.dumps(stats), flush=True)


def main():
    target, delay_ms = int(sys.argv[1]), float(sys.argv[2])
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 900.0
    asyncio.run(_main(target, delay_ms / 1000, lifetime))


if __name__ == "__main__":
    main()
