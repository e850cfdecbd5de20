#!/usr/bin/env python3
# The peer of bench/checker-scale.sh: a small asyncio liveness checker of the kind people use
# for public proxy lists. Raw sockets, one total time-out per proxy, N at once: for each
# "IP:PORT" line of LIST it sends "GET URL" through the proxy and counts the proxy alive when
# the answer holds KEYWORD. Prints "checked N alive A seconds S".
#
# usage: asyncio_checker.py LIST URL KEYWORD CONCURRENCY TIMEOUT_SECONDS
import asyncio
import sys
import time
from urllib.parse import urlsplit


async def check(proxy, request, keyword, timeout):
    host, port = proxy.rsplit(":", 1)
    writer = None
    try:
        async def exchange():
            nonlocal writer
            reader, writer = await asyncio.open_connection(host, int(port))
            writer.write(request)
            await writer.drain()
            data = await reader.read(65536)
            while data and keyword not in data and len(data) < (1 << 20):
                more = await reader.read(65536)
                if not more:
                    break
                data += more
            return keyword in data

        return await asyncio.wait_for(exchange(), timeout)
    except (OSError, asyncio.TimeoutError, ValueError):
        return False
    finally:
        if writer is not None:
            writer.close()


async def main():
    path, url, keyword, concurrency, timeout = sys.argv[1:6]
    parts = urlsplit(url)
    request = (f"GET {url} HTTP/1.1\r\nHost: {parts.netloc}\r\nConnection: close\r\n\r\n").encode()
    with open(path) as f:
        proxies = [line.split()[0] for line in f if line.strip()]
    gate = asyncio.Semaphore(int(concurrency))

    async def one(proxy):
        async with gate:
            return await check(proxy, request, keyword.encode(), float(timeout))

    start = time.monotonic()
    results = await asyncio.gather(*(one(p) for p in proxies))
    print(f"checked {len(results)} alive {sum(results)} seconds {time.monotonic() - start:.2f}")


if __name__ == "__main__":
    asyncio.run(main())
