# Sourced by the soak scripts: hosts A and B in homes under $work, each
# knowing the other, sending once a second. Needs $exe and $work; defines
# dc (a command on one home) and pa/pb (their ports).
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pa=$(port); pb=$(port)
dc() { "$exe" --home "$work/$1" "${@:2}"; }
dc A init --host-id A --host-name A --port "$pa" --ip 127.0.0.1 >/dev/null
dc B init --host-id B --host-name B --port "$pb" --ip 127.0.0.1 >/dev/null
dc A host add B B 127.0.0.1 "$pb"; dc B host add A A 127.0.0.1 "$pa"
for h in A B; do dc "$h" config set TransferInvervalInSecond 1 >/dev/null; done
