// Answers a STUN binding request with the sender's own address (XOR-MAPPED-ADDRESS); run
// inside the browser tests' "internet" namespace: node stun_server.mjs ADDRESS PORT.

import dgram from "node:dgram";

const [address, port] = process.argv.slice(2);
const socket = dgram.createSocket("udp4");
socket.on("message", (request, peer) => {
    if (request.length < 20 || request[0] !== 0 || request[1] !== 1) return;
    const answer = Buffer.alloc(32);
    request.copy(answer, 0, 0, 20);
    answer.writeUInt16BE(0x0101, 0);
    answer.writeUInt16BE(12, 2);
    answer.writeUInt16BE(0x0020, 20);
    answer.writeUInt16BE(8, 22);
    answer.writeUInt16BE(1, 24);
    answer.writeUInt16BE(peer.port ^ 0x2112, 26);
    const cookie = [0x21, 0x12, 0xa4, 0x42];
    peer.address.split(".").forEach((part, i) => (answer[28 + i] = Number(part) ^ cookie[i]));
    socket.send(answer, peer.port, peer.address);
});
socket.bind(Number(port), address, () => console.log(`listening on ${address}:${port}`));
process.on("SIGTERM", () => socket.close(() => process.exit(0)));
