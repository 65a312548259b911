#!/usr/bin/env python3
"""A TCP relay on loopback that adds a fixed one-way delay in both directions.

    delay_relay.py LISTEN_PORT TARGET_PORT ONE_WAY_MS

Used for the round-trip case where the kernel has no netem queueing
discipline. Listens on 127.0.0.1 only and forwards to 127.0.0.1:TARGET_PORT.
Every chunk is delivered ONE_WAY_MS after it was read, in order, so the
throughput is not capped, only delayed. A new connection also pays the TCP
handshake: its first client bytes are held until three one-way delays after
the accept (SYN, SYN-ACK, then the data), as on a real link. Runs until
SIGTERM.
"""
import asyncio
import signal
import sys


async def forward(reader, writer, delay, not_before):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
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
            await writer.drain()

    delivery = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(1 << 16)
            await queue.put((max(loop.time() + delay, not_before), data))
            if not data:
                break
        await delivery
    except (ConnectionError, asyncio.CancelledError):
        delivery.cancel()


async def relay(client_reader, client_writer, target, delay):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(
        forward(client_reader, server_writer, delay, accepted + 3 * delay),
        forward(server_reader, client_writer, delay, 0.0),
        return_exceptions=True)
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000.0
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, target, delay), "127.0.0.1", listen)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: delay_relay.py LISTEN_PORT TARGET_PORT ONE_WAY_MS")
    asyncio.run(main())
