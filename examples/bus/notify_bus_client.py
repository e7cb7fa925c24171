#!/usr/bin/python3
"""A client of the NotifyService bus bridge, on Debian's python3-dbus (and
python3-gi's GLib loop for signals).

    notify_bus_client.py [--address ADDRESS] [--host NAME] COMMAND [ARGS...]

COMMAND is one of
    hosts                        the hosts on the bus, one bus name a line
    plugins                      the host's plugin names, one a line
    subscriptions                the host's subscriptions, as NAME:EVENT
    send PLUGIN EVENT P1 P2      the receiver's result
    post PLUGIN EVENT P1 P2      true or false, as the service answers
    broadcast EVENT P1 P2
    push EVENT P1 P2
    subscribe PLUGIN EVENT
    unsubscribe PLUGIN EVENT
    listen [COUNT]               prints "pushed EVENT P1 P2 from ORIGIN" for
                                 each Pushed signal, COUNT of them or until
                                 interrupted; "listening" once it hears

--address names the bus (default: the session bus of DBUS_SESSION_BUS_ADDRESS);
--host the bus name of the host (default: the only one on the bus). A D-Bus
error is printed as "error: NAME: MESSAGE" with exit status 1.
"""

import argparse
import sys

import dbus

PREFIX = "com.telvor.skyvanterlink.NotifyService.p"
PATH = "/com/telvor/skyvanterlink/NotifyService"
INTERFACE = "com.telvor.skyvanterlink.NotifyService1"


def connect(address):
    if address:
        return dbus.bus.BusConnection(address)
    return dbus.SessionBus()


def hosts(bus):
    return sorted(str(name) for name in bus.list_names() if str(name).startswith(PREFIX))


def pick_host(bus, name):
    if name:
        return name
    found = hosts(bus)
    if len(found) != 1:
        raise SystemExit("notify_bus_client: %d hosts on the bus; name one with --host" % len(found))
    return found[0]


def listen(bus, host, count):
    from gi.repository import GLib

    loop = GLib.MainLoop()
    heard = [0]

    def pushed(event_id, param1, param2, origin):
        print("pushed %d %d %d from %s" % (event_id, param1, param2, origin), flush=True)
        heard[0] += 1
        if count and heard[0] >= count:
            loop.quit()

    bus.add_signal_receiver(pushed, signal_name="Pushed", dbus_interface=INTERFACE,
                            bus_name=host, path=PATH)
    # The match is in place once the bus has answered a call made after it.
    bus.get_name_owner(host)
    print("listening", flush=True)
    try:
        loop.run()
    except KeyboardInterrupt:
        pass


METHODS = {"send": "Send", "post": "Post", "broadcast": "Broadcast", "push": "Push",
           "subscribe": "Subscribe", "unsubscribe": "UnSubscribe"}
NAMED = ("send", "post", "subscribe", "unsubscribe")


def call(service, command, args):
    """The answer of one method, as the command line shows it."""
    named = command in NAMED
    numbers = [int(arg, 0) for arg in (args[1:] if named else args)]
    method = getattr(service, METHODS[command])
    result = method(args[0], *numbers) if named else method(*numbers)
    if isinstance(result, dbus.Boolean):
        return "true" if result else "false"
    return str(int(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address")
    parser.add_argument("--host")
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    arity = {"hosts": 0, "plugins": 0, "subscriptions": 0, "send": 4, "post": 4, "broadcast": 3,
             "push": 3, "subscribe": 2, "unsubscribe": 2}
    if options.command != "listen" and arity.get(options.command) != len(options.args):
        parser.error("%s: wrong command or number of arguments" % options.command)

    if options.command == "listen":
        from dbus.mainloop.glib import DBusGMainLoop
        DBusGMainLoop(set_as_default=True)
    bus = connect(options.address)
    if options.command == "hosts":
        for name in hosts(bus):
            print(name)
        return 0
    host = pick_host(bus, options.host)
    try:
        if options.command == "listen":
            listen(bus, host, int(options.args[0]) if options.args else 0)
            return 0
        service = dbus.Interface(bus.get_object(host, PATH, introspect=False), INTERFACE)
        if options.command == "plugins":
            for name in service.Plugins():
                print(name)
        elif options.command == "subscriptions":
            for name, event in service.Subscriptions():
                print("%s:%d" % (name, event))
        else:
            print(call(service, options.command, options.args))
    except dbus.exceptions.DBusException as error:
        print("error: %s: %s" % (error.get_dbus_name(), error.get_dbus_message()), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
