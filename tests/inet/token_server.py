#!/usr/bin/env python3
# tests/inet/token_server.py: an OAuth2 token endpoint for the tests, over
# HTTPS on a free loopback port, and the token introspection Dovecot's oauth2
# password database asks (plain HTTP on a second port, loopback only).
#
#   token_server.py DIR CERT KEY
#     writes DIR/token.port and DIR/introspect.port once it listens, and a
#     line for each token request to DIR/requests (the path, then the form's
#     fields as name=value, blank-separated).
#
# The path of POST /NAME chooses the answer:
#   ok         a new access token "at-USER-N" for an hour (USER: the part of
#              the refresh token "rt-USER-..." after "rt-")
#   rotate     the same with a new refresh token "rt-USER-rN"; from then on
#              only the newest refresh token of USER is taken (400 else)
#   short      a new access token that lives 10 seconds
#   expired    a new access token that is at its end already (expires_in 0)
#   refused    400 {"error": "invalid_grant", ...}
#   malformed  200 with a JSON text cut short
#   notoken    200 with an object that holds no access_token
#   forget     every access token given out is forgotten (a revocation)
# An unknown grant type or no refresh token: 400 invalid_request.
# Introspection (GET or POST, the token as "token=" or "Authorization:
# Bearer"): {"active": true, "username": USER} for a token given out and
# not expired, else {"active": false}.
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()
issued = {}      # access token -> (user, expiry)
newest = {}      # user -> the refresh token last given out
counter = [0]


def user_of(refresh):
    if not refresh.startswith("rt-"):
        return None
    return refresh[3:].split("-")[0] or None


class Token(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode(), keep_blank_values=True)
        fields = {k: v[-1] for k, v in form.items()}
        kind = self.path.strip("/")
        with lock:
            with open(os.path.join(folder, "requests"), "a") as f:
                f.write(kind + " " + " ".join(f"{k}={v}" for k, v in sorted(fields.items())) + "\n")
        if kind == "forget":
            with lock:
                issued.clear()
            return self.answer(200, {})
        refresh = fields.get("refresh_token", "")
        user = user_of(refresh)
        if fields.get("grant_type") != "refresh_token" or not user:
            return self.answer(400, {"error": "invalid_request"})
        if kind == "refused" or (user in newest and newest[user] != refresh):
            return self.answer(400, {"error": "invalid_grant",
                                     "error_description": "Token has been expired or revoked."})
        if kind == "malformed":
            return self.answer(200, b'{"access_token": "at-cut", "expires_in": 36')
        if kind == "notoken":
            return self.answer(200, {"token_type": "Bearer", "expires_in": 3600})
        with lock:
            counter[0] += 1
            token = f"at-{user}-{counter[0]}"
            life = {"short": 10, "expired": 0}.get(kind, 3600)
            issued[token] = (user, time.time() + life)
            body = {"access_token": token, "token_type": "Bearer", "expires_in": life,
                    "scope": "mail"}
            if kind == "rotate":
                newest[user] = f"rt-{user}-r{counter[0]}"
                body["refresh_token"] = newest[user]
        return self.answer(200, body)


class Introspect(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, token):
        with lock:
            user, expiry = issued.get(token, (None, 0))
        body = {"active": True, "username": user} if user and expiry > time.time() else {"active": False}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def token(self, query):
        auth = self.headers.get("Authorization", "")
        if auth.lower().startswith("bearer "):
            return auth[7:].strip()
        return urllib.parse.parse_qs(query).get("token", [""])[-1]

    def do_GET(self):
        self.reply(self.token(urllib.parse.urlsplit(self.path).query))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.reply(self.token(self.rfile.read(length).decode()))


token = ThreadingHTTPServer(("127.0.0.1", 0), Token)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
token.socket = context.wrap_socket(token.socket, server_side=True)
introspect = ThreadingHTTPServer(("127.0.0.1", 0), Introspect)
threading.Thread(target=introspect.serve_forever, daemon=True).start()
for name, server in (("introspect.port", introspect), ("token.port", token)):
    with open(os.path.join(folder, name + ".new"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, name + ".new"), os.path.join(folder, name))
token.serve_forever()
