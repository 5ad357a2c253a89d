# /etc/zelk/zelk-server.env of the login server: the entry and login roles on the address
# the launchers were built with. The unit adds --release /srv/zelk/current, --config and
# --key from /etc/zelk/private.
ZELK_SERVER_ARGS="--roles entry,login --listen 198.51.100.10:8000 --log /var/log/zelk-server/zelk-server.log"
