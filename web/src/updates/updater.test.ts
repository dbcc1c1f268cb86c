import { describe, expect, it } from "vitest";
import { describeUpdateError } from "./updater";

const NOT_CONFIGURED = "No update server is configured in this build of Veltra.";
const NOT_PUBLISHED =
    "No published Veltra release was found on the update server yet, or the server could not be reached. Try again later.";
const unreachable = (text: string) => `Could not reach the update server. Check your internet connection. (${text})`;
const badSignature = (text: string) => `The update was rejected because its signature is not valid (${text}). Nothing was installed.`;

// Every failure text the updater client and its host produce, as the page receives it: the host
// refuses with a plain string, a command failure comes as {code, message}.
describe("describeUpdateError", () => {
    it.each<[unknown, string]>([
        ["Updater does not have any endpoints set.", NOT_CONFIGURED],
        // the server is there and answered an error status: not a missing configuration
        ["update endpoint did not respond with a successful status code", NOT_PUBLISHED],
        ["Could not fetch a valid release JSON from the remote", NOT_PUBLISHED],
        ["network request failed: could not start a transfer", unreachable("network request failed: could not start a transfer")],
        [
            "network request failed: Couldn't connect to server",
            unreachable("network request failed: Couldn't connect to server"),
        ],
        [
            "network error while downloading the update: Timeout was reached",
            unreachable("network error while downloading the update: Timeout was reached"),
        ],
        ["the update package request failed with status 404", unreachable("the update package request failed with status 404")],
        ["the update transfer was cancelled", "the update transfer was cancelled"],
        ["the running version `dev` is not a version", "the running version `dev` is not a version"],
        ["the release 2.0.0 has no package for linux-x86_64", "the release 2.0.0 has no package for linux-x86_64"],
        ["no such update; check for updates again", "no such update; check for updates again"],
        ["the update has not been downloaded", "the update has not been downloaded"],
        ["could not install the update: /opt/veltra is not a file", "could not install the update: /opt/veltra is not a file"],
        ...[
            "the update signature could not be read: it is not Base64",
            "the update signature could not be read: unknown algorithm `Xy`",
            "the update signature cannot be checked: the configured public key is not valid",
            "the update signature cannot be checked: the cryptography library did not start",
            "the update signature was made with another key (key id 01, expected 02)",
            "signature verification failed: the package does not match its signature",
            "signature verification failed: the trusted comment does not match its signature",
        ].map<[string, string]>((text) => [text, badSignature(text)]),
        [{ code: "other", message: "Update endpoint list is empty" }, NOT_CONFIGURED],
        [new Error("Request timed out"), unreachable("Request timed out")],
        [{ code: "requires_admin", message: "access denied" }, "access denied (administrator permission is required for this change)"],
    ])("%j", (failure, shown) => {
        expect(describeUpdateError(failure)).toBe(shown);
    });
});
