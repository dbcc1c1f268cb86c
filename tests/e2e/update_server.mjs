// An update server of the test's own on loopback, with a signing key the test makes: it serves
// a manifest signed the way release packages are, or the status the test sets.

import { createServer } from "node:http";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

export class UpdateServer {
    constructor() {
        const { publicKey, privateKey } = generateKeyPairSync("ed25519");
        this.privateKey = privateKey;
        this.keyId = randomBytes(8);
        const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
        const keyLine = b64(Buffer.concat([Buffer.from("Ed"), this.keyId, raw]));
        // Base64 of the key file, as the build configures it.
        this.pubkey = b64(`untrusted comment: e2e test key\n${keyLine}\n`);
        this.answer = { status: 204 };
        this.requests = 0;
        this.server = createServer((req, res) => {
            this.requests += 1;
            const { status, body } = this.answer;
            res.writeHead(status, body ? { "Content-Type": "application/json" } : {});
            res.end(body ?? "");
        });
    }

    async start() {
        await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
        this.endpoint = `http://127.0.0.1:${this.server.address().port}/latest.json`;
        return this;
    }

    close() {
        return new Promise((resolve) => this.server.close(resolve));
    }

    // Base64 of the signature file of `pkg`: over its BLAKE2b-512 digest, with the trusted
    // comment signed as well.
    signature(pkg) {
        const digest = createHash("blake2b512").update(pkg).digest();
        const sig = sign(null, digest, this.privateKey);
        const trusted = "timestamp:1767225600\tfile:veltra";
        const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), this.privateKey);
        const line = b64(Buffer.concat([Buffer.from("ED"), this.keyId, sig]));
        return b64(`untrusted comment: signature from the e2e test key\n${line}\ntrusted comment: ${trusted}\n${b64(global)}\n`);
    }

    offer({ version, notes, date }) {
        const pkg = Buffer.from(`#!/bin/sh\necho veltra ${version}\n`);
        const manifest = {
            version,
            date,
            notes,
            packages: { "linux-x86_64": { url: this.endpoint.replace("latest.json", "veltra.pkg"), signature: this.signature(pkg) } },
        };
        this.answer = { status: 200, body: JSON.stringify(manifest) };
    }

    fail(status) {
        this.answer = { status };
    }

    // The updater of a Veltra in test mode asks here and trusts this key.
    env() {
        return { VELTRA_TEST_MODE: "1", VELTRA_TEST_UPDATE_ENDPOINT: this.endpoint, VELTRA_TEST_UPDATE_PUBKEY: this.pubkey };
    }
}
