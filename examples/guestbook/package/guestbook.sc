[guestbook]
title="Guestbook"
ports="8100/tcp"
