"""HTTP/2 clients for the end-to-end tests, over TLS with ALPN: one on h2's state machine for
requests that keep the rules, and one of hand-built frames for clients that break them."""

import select
import socket
import ssl
import struct
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import hpack
from hyperframe.frame import (ContinuationFrame, DataFrame, Frame, GoAwayFrame, HeadersFrame,
                              PingFrame, RstStreamFrame, SettingsFrame)

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
# Error codes of RST_STREAM and GOAWAY.
NO_ERROR, PROTOCOL_ERROR, INTERNAL_ERROR, CANCEL, REFUSED_STREAM, ENHANCE_YOUR_CALM = (
    0x0, 0x1, 0x2, 0x8, 0x7, 0xB)
# Fields that HTTP/1.1 uses for the connection and HTTP/2 forbids.
CONNECTION_FIELDS = {"connection", "keep-alive", "proxy-connection", "transfer-encoding",
                     "upgrade"}


def tls_socket(port, alpn=("h2",), timeout=10.0, rcvbuf=None):
    """A TLS client socket to 127.0.0.1:port that offers the ALPN names given (none when
    empty); certificates are not checked."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if alpn:
        context.set_alpn_protocols(list(alpn))
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    raw.settimeout(timeout)
    raw.connect(("127.0.0.1", port))
    return context.wrap_socket(raw, server_hostname="localhost")


def h2_socket(port, timeout=10.0, rcvbuf=None):
    """A TLS socket on which the server picked "h2"."""
    s = tls_socket(port, ("h2", "http/1.1"), timeout, rcvbuf)
    picked = s.selected_alpn_protocol()
    if picked != "h2":
        s.close()
        raise AssertionError(f"the server picked {picked!r} over ALPN, not 'h2'")
    return s


class TlsPipe:
    """A TLS client connection run through memory buffers over a plain socket. Where the
    server resets the connection while this side writes, what the server sent before is
    still read and decrypted (an SSL socket refuses all use after a failed write). It picks
    "h2" by ALPN."""

    def __init__(self, port, timeout=10.0, rcvbuf=None):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2", "http/1.1"])
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.raw.settimeout(timeout)
        self.raw.connect(("127.0.0.1", port))
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname="localhost")
        self.eof = False
        self.reset = False  # the server reset the connection rather than closing it
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                assert self._fill(timeout), "the TLS handshake did not finish"
        self._flush()
        picked = self.tls.selected_alpn_protocol()
        if picked != "h2":
            self.raw.close()
            raise AssertionError(f"the server picked {picked!r} over ALPN, not 'h2'")

    def fileno(self):
        return self.raw.fileno()

    def settimeout(self, timeout):
        self.raw.settimeout(timeout)

    def close(self):
        self.raw.close()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def _fill(self, timeout):
        """Moves what the socket has within `timeout` into the TLS buffer; False when
        nothing came."""
        if not select.select([self.raw], [], [], max(timeout, 0))[0]:
            return False
        try:
            data = self.raw.recv(1 << 20)
        except ConnectionResetError:
            data, self.reset = b"", True
        except OSError:
            data = b""
        if data:
            self.incoming.write(data)
        else:
            self.incoming.write_eof()
            self.eof = True
        return True

    def sendall(self, data):
        """Encrypts and sends all of data; raises OSError when the socket fails or times
        out."""
        view = memoryview(data)
        while view:
            n = self.tls.write(view[:1 << 20])
            view = view[n:]
            try:
                self._flush()
            except ConnectionResetError:
                self.reset = True
                raise

    def recv(self, size, timeout):
        """Decrypted bytes; b"" once the server has closed, None when nothing came within
        `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.tls.read(size)
            except ssl.SSLWantReadError:
                if self.eof:
                    return b""
                if not self._fill(deadline - time.monotonic()):
                    return None
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError, ssl.SSLError):
                return b""


class Answer:
    """What came back on one stream."""

    def __init__(self, stream_id):
        self.stream_id = stream_id
        self.status = None
        self.headers = []  # (name, value) as str, in the order received, pseudo-fields out
        self.interim = []  # the header lists of 1xx answers
        self.trailers = None
        self.body = b""
        self.data_frames = 0  # DATA frames, empty ones included
        self.ended = False  # END_STREAM seen
        self.reset = None  # the RST_STREAM error code, if the stream was reset
        self.done_at = None  # time.monotonic() when it ended or was reset

    @property
    def finished(self):
        return self.ended or self.reset is not None

    def header(self, name):
        values = [v for k, v in self.headers if k == name.lower()]
        return values[0] if values else None

    def __repr__(self):
        return (f"<stream {self.stream_id}: status {self.status}, {len(self.body)} bytes, "
                f"ended {self.ended}, reset {self.reset}>")


def decode_fields(fields):
    """Header fields as str pairs (Latin-1, so that any byte survives), with the status taken
    out."""
    status, rest = None, []
    for name, value in fields:
        name = name.decode("latin-1") if isinstance(name, bytes) else name
        value = value.decode("latin-1") if isinstance(value, bytes) else value
        if name == ":status":
            status = int(value)
        else:
            rest.append((name, value))
    return status, rest


class _Connection:
    """A client connection that closes its socket at the end of a with block."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()


class H2Client(_Connection):
    """One HTTP/2 connection run by h2. Received data is acknowledged as it arrives, except on
    streams in `withheld`, whose windows stay shut (the connection's still opens)."""

    def __init__(self, port, settings=None, timeout=10.0, authority=None, rcvbuf=None):
        self.port = port
        self.authority = authority or f"localhost:{port}"
        self.sock = h2_socket(port, timeout, rcvbuf)
        config = h2.config.H2Configuration(client_side=True, header_encoding=None,
                                           validate_inbound_headers=False,
                                           normalize_inbound_headers=False)
        self.conn = h2.connection.H2Connection(config)
        self.conn.initiate_connection()
        if settings:
            self.conn.update_settings(settings)
        self.answers = {}
        self.withheld = set()
        self.server_settings = {}
        self.settings_received = False
        self.goaway = None  # (error code, last stream id)
        self.closed = False
        self.closed_at = None
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data and not self.closed:
            self.sock.sendall(data)

    def start(self, method, path, headers=(), body=None, end=True, authority=None,
              scheme="https"):
        """Opens a stream; sends `body` (bytes) after the head if given, and ends the stream
        unless `end` is false. Gives the stream id."""
        sid = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":scheme", scheme),
                  (":authority", authority or self.authority), (":path", path), *headers]
        self.answers[sid] = Answer(sid)
        self.conn.send_headers(sid, fields, end_stream=end and body is None)
        self.flush()
        if body is not None:
            self.send_body(sid, body, end=end)
        return sid

    def send_body(self, sid, data, end=True, timeout=60.0):
        """Sends data on a stream as the windows allow; stops early when the server has
        answered the stream in full or reset it."""
        view = memoryview(data)
        deadline = time.monotonic() + timeout
        answer = self.answers[sid]
        while view or end:
            if answer.finished or self.closed:
                return
            room = min(self.conn.local_flow_control_window(sid), self.conn.max_outbound_frame_size,
                       len(view))
            if room == 0 and view:
                assert time.monotonic() < deadline, f"stream {sid}: the window stayed shut"
                self.pump(0.5)
                continue
            last = room == len(view)
            try:
                self.conn.send_data(sid, view[:room].tobytes(), end_stream=end and last)
            except h2.exceptions.StreamClosedError:
                return
            self.flush()
            view = view[room:]
            if last:
                return

    def pump(self, timeout):
        """Reads what arrives within `timeout` seconds (one read) and handles it; False when
        nothing came."""
        if self.closed:
            return False
        readable = self.sock.pending() or select.select([self.sock], [], [], timeout)[0]
        if not readable:
            return False
        try:
            data = self.sock.recv(1 << 20)
        except (ConnectionError, ssl.SSLError):
            data = b""
        if not data:
            self.closed, self.closed_at = True, time.monotonic()
            return True
        self.handle(self.conn.receive_data(data))
        try:
            self.flush()
        except (ConnectionError, ssl.SSLError):
            self.closed, self.closed_at = True, time.monotonic()
        return True

    def handle(self, events):
        for event in events:
            answer = self.answers.get(getattr(event, "stream_id", None))
            if isinstance(event, h2.events.ResponseReceived):
                answer.status, answer.headers = decode_fields(event.headers)
            elif isinstance(event, h2.events.InformationalResponseReceived):
                answer.interim.append(decode_fields(event.headers))
            elif isinstance(event, h2.events.TrailersReceived):
                answer.trailers = decode_fields(event.headers)[1]
            elif isinstance(event, h2.events.DataReceived):
                answer.body += event.data
                answer.data_frames += 1
                size = event.flow_controlled_length
                if size and event.stream_id in self.withheld:
                    self.conn.increment_flow_control_window(size)
                elif size:
                    self.conn.acknowledge_received_data(size, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                answer.ended, answer.done_at = True, time.monotonic()
            elif isinstance(event, h2.events.StreamReset):
                if answer is not None:
                    answer.reset, answer.done_at = event.error_code, time.monotonic()
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.goaway = (event.error_code, event.last_stream_id)
            elif isinstance(event, h2.events.RemoteSettingsChanged):
                self.settings_received = True
                for key, change in event.changed_settings.items():
                    self.server_settings[key] = change.new_value

    def open_window(self, sid, size):
        """Lets the server send `size` more bytes on a withheld stream."""
        self.conn.increment_flow_control_window(size, sid)
        self.flush()

    def reset(self, sid, code=CANCEL):
        self.conn.reset_stream(sid, code)
        self.flush()

    def wait(self, sids, timeout=10.0):
        """Reads until every stream given has ended or been reset; fails at the timeout or
        when the connection closes first."""
        deadline = time.monotonic() + timeout
        while not all(self.answers[sid].finished for sid in sids):
            left = deadline - time.monotonic()
            assert left > 0, f"no end within {timeout} s: " + ", ".join(
                repr(self.answers[sid]) for sid in sids if not self.answers[sid].finished)
            assert not self.closed, f"connection closed (GOAWAY {self.goaway}) before " + \
                ", ".join(repr(self.answers[sid]) for sid in sids if not self.answers[sid].finished)
            self.pump(min(left, 1.0))
        return [self.answers[sid] for sid in sids]

    def fetch(self, method, path, headers=(), body=None, timeout=10.0, **kwargs):
        """One request on its own stream; its answer."""
        sid = self.start(method, path, headers, body, **kwargs)
        return self.wait([sid], timeout)[0]

    def wait_closed(self, timeout):
        """Reads until the server closes the connection; whether it did within `timeout`."""
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.pump(min(1.0, deadline - time.monotonic()))
        return self.closed

    def settle(self, timeout=5.0):
        """Reads until the server's first SETTINGS has arrived."""
        deadline = time.monotonic() + timeout
        while not self.settings_received and not self.closed and time.monotonic() < deadline:
            self.pump(0.2)
        assert self.settings_received, "no SETTINGS from the server"


def request_fields(port, method="GET", path="/", headers=(), authority=True):
    """The fields of a request in order, pseudo-fields first."""
    fields = [(":method", method), (":scheme", "https"), (":path", path)]
    if authority:
        fields.insert(2, (":authority", f"localhost:{port}"))
    return fields + list(headers)


def frame_bytes(kind, flags, stream_id, payload=b""):
    """One frame by hand: its 9-byte header and payload."""
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream_id) + payload


# Frame types and flags for frames built by hand.
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PING, GOAWAY, CONTINUATION = (
    0x0, 0x1, 0x2, 0x3, 0x4, 0x6, 0x7, 0x9)
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


class FrameClient(_Connection):
    """An HTTP/2 connection of hand-built frames, for clients that break the rules. It reads
    frames one by one, decoding header blocks with its own HPACK state; as it reads, it
    acknowledges the server's SETTINGS, answers PINGs and opens the windows of the data it
    has read (`update_windows` false leaves them shut)."""

    def __init__(self, port, settings=None, timeout=10.0, rcvbuf=None, update_windows=True):
        self.port = port
        self.sock = TlsPipe(port, timeout, rcvbuf)
        self.encoder = hpack.Encoder()
        self.decoder = hpack.Decoder()
        self.decoder.max_header_list_size = 1 << 30
        self.update_windows = update_windows
        self.buffer = bytearray()
        self.at = 0  # where the next frame starts in buffer
        self.block = None  # (stream id, fragments) of a header block being received
        self.answers = {}
        self.goaway = None  # the GOAWAY frame, once received
        self.goaway_at = None
        self.server_settings = {}
        self.settings_received = False
        self.eof = False  # the server has closed; frames may still wait in the buffer
        self.closed_at = None
        self.frames_seen = []  # frame types in the order received
        settings_frame = SettingsFrame(0)
        settings_frame.settings = dict(settings or {})
        self.sock.sendall(PREFACE + settings_frame.serialize())

    def send(self, *frames):
        """Sends frames (hyperframe objects or bytes); False when the server has closed."""
        data = b"".join(f if isinstance(f, (bytes, bytearray)) else f.serialize()
                        for f in frames)
        try:
            self.sock.sendall(data)
            return True
        except OSError:  # the connection was closed or reset, or the write timed out
            return False

    def block_of(self, fields, huffman=False):
        """The HPACK block of `fields`, encoded with this connection's table."""
        return self.encoder.encode(fields, huffman=huffman)

    def headers(self, stream_id, fields, end_stream=True, end_headers=True):
        frame = HeadersFrame(stream_id)
        frame.data = fields if isinstance(fields, bytes) else self.block_of(fields)
        if end_stream:
            frame.flags.add("END_STREAM")
        if end_headers:
            frame.flags.add("END_HEADERS")
        self.answers.setdefault(stream_id, Answer(stream_id))
        return frame

    def request(self, stream_id, method="GET", path="/a.txt", headers=(), end_stream=True):
        """Sends an ordinary request head on `stream_id`."""
        return self.send(self.headers(stream_id, request_fields(self.port, method, path,
                                                                headers), end_stream))

    def read_frame(self, timeout):
        """The next frame from the server, handled; None when the connection closed or
        nothing came within `timeout`. Handling may send frames (acknowledgements, window
        updates), so nothing is read while this side is inside a header block."""
        deadline = time.monotonic() + timeout
        while not self._whole_frame():
            if self.eof:
                return None
            data = self.sock.recv(1 << 20, max(deadline - time.monotonic(), 0))
            if data is None:
                return None
            if not data:
                self.eof, self.closed_at = True, time.monotonic()
                return None
            self.buffer += data
        at = self.at
        frame, length = Frame.parse_frame_header(memoryview(self.buffer[at:at + 9]))
        frame.parse_body(memoryview(bytes(self.buffer[at + 9:at + 9 + length])))
        self.at = at + 9 + length
        if self.at > (1 << 20):
            del self.buffer[:self.at]
            self.at = 0
        self.frames_seen.append(frame.type)
        self._handle(frame)
        return frame

    @property
    def closed(self):
        """Whether the server has closed and every frame it sent has been read."""
        return self.eof and not self._whole_frame()

    def _whole_frame(self):
        left = len(self.buffer) - self.at
        return left >= 9 and left >= 9 + int.from_bytes(self.buffer[self.at:self.at + 3], "big")

    def _handle(self, frame):
        if isinstance(frame, SettingsFrame):
            if "ACK" not in frame.flags:
                self.settings_received = True
                self.server_settings.update(frame.settings)
                self.send(frame_bytes(SETTINGS, ACK, 0))
        elif isinstance(frame, PingFrame):
            if "ACK" not in frame.flags:
                self.send(frame_bytes(PING, ACK, 0, frame.opaque_data))
        elif isinstance(frame, GoAwayFrame):
            self.goaway, self.goaway_at = frame, time.monotonic()
        elif isinstance(frame, (HeadersFrame, ContinuationFrame)):
            if isinstance(frame, HeadersFrame):
                self.block = (frame.stream_id, [frame.data], "END_STREAM" in frame.flags)
            else:
                self.block[1].append(frame.data)
            if "END_HEADERS" in frame.flags:
                sid, fragments, end = self.block
                self.block = None
                status, fields = decode_fields(self.decoder.decode(b"".join(fragments),
                                                                   raw=True))
                answer = self.answers.setdefault(sid, Answer(sid))
                if status is not None and 100 <= status < 200:
                    answer.interim.append((status, fields))
                elif answer.status is None:
                    answer.status, answer.headers = status, fields
                else:
                    answer.trailers = fields
                if end:
                    answer.ended, answer.done_at = True, time.monotonic()
        elif isinstance(frame, DataFrame):
            answer = self.answers.setdefault(frame.stream_id, Answer(frame.stream_id))
            answer.body += frame.data
            answer.data_frames += 1
            size = frame.flow_controlled_length
            ended = "END_STREAM" in frame.flags
            if size and self.update_windows:
                self.send(window_update(0, size),
                          *(() if ended else (window_update(frame.stream_id, size),)))
            if ended:
                answer.ended, answer.done_at = True, time.monotonic()
        elif isinstance(frame, RstStreamFrame):
            answer = self.answers.setdefault(frame.stream_id, Answer(frame.stream_id))
            answer.reset, answer.done_at = frame.error_code, time.monotonic()

    def wait(self, sids, timeout=10.0):
        """Reads until every stream given has ended or been reset, the connection has closed,
        or `timeout` has passed; gives their answers."""
        deadline = time.monotonic() + timeout
        for sid in sids:
            self.answers.setdefault(sid, Answer(sid))
        while not all(self.answers[sid].finished for sid in sids) and not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.read_frame(left)
        return [self.answers[sid] for sid in sids]

    def wait_settings(self, timeout=5.0):
        """Reads until the server's first SETTINGS has come (and been acknowledged)."""
        deadline = time.monotonic() + timeout
        while not self.settings_received and not self.closed and time.monotonic() < deadline:
            self.read_frame(deadline - time.monotonic())
        assert self.settings_received, "no SETTINGS from the server"

    def read_until_closed(self, timeout):
        """Reads and handles frames until the server closes; whether it did within
        `timeout`."""
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.read_frame(deadline - time.monotonic())
        return self.closed


def window_update(stream_id, size):
    return frame_bytes(0x8, 0, stream_id, struct.pack(">I", size))


def rst_stream(stream_id, code=CANCEL):
    return frame_bytes(RST_STREAM, 0, stream_id, struct.pack(">I", code))


def settings_bytes(settings=None):
    return frame_bytes(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v)
                                                for k, v in (settings or {}).items()))
