#pragma once
// The fixed times of a site link in one place, so that tests can shorten them.
// Reply time-outs per controller type come from the system table instead.

struct KCommTiming {
    int readTimeoutMs = 6000;
    int setTimeoutMs = 10000;
    int dumpTimeoutMs = 10000;
    int shortSetTimeoutMs = 2000;  // sets with 0 or 1 resends
    int longSetTimeoutMs = 300000; // sets without resends (negative count)
    int receiveTickMs = 200;
    int disconnectPauseMs = 2000;
    int connectingCloseWaitMs = 5000; // disconnect asked while connecting
    int shutdownCloseWaitMs = 6000;   // after the send side was shut down
    int connectTimeoutMs = 20000;
    int dialTimeLimitMs = 90000;      // from the modem's first init command to its dial result
    int modemCommandTimeoutMs = 3000; // the modem's reply to one command
    int dialPollMs = 1000;            // status polls while dialling
    int tableSecondMs = 1000;         // one second of the system table's reply time-outs
    // The slowest a modem or network link (TCP/IP, relay) is taken to run, in
    // bits per second: a reply's time on the line is counted at this speed
    // (a direct link: at its port's speed). A modem's CONNECT figure is often
    // the computer-to-modem speed, not the line's.
    int networkBaud = 1200;
    // The slowest speed a site can be set to (the lowest of the speed list).
    // A dump's announced size is exact: its cap counts those bytes at this
    // speed, whatever the link, so that no slow line cuts a whole dump while
    // bytes that trickle in for ever still end.
    int slowestSiteBaud = 300;
};
