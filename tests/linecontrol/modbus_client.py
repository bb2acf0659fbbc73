#!/usr/bin/python3
"""A Modbus TCP client independent of the station, as a PLC would be: one connection, a few
requests, their answers as one JSON line on standard output.

    modbus_client.py HOST PORT REQUEST...

REQUEST is di:ADDRESS:COUNT (discrete inputs), ir:ADDRESS:COUNT (input registers),
co:ADDRESS:COUNT (coils), hr:ADDRESS:COUNT (holding registers) or set:ADDRESS (write coil 1).
Each answer is a list of numbers, or {"exception": code} when the server refused the request.
Exit status 2 when no connection could be made or the server closed it.
"""
import json
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ModbusException


def main():
    host, port, requests = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    client = ModbusTcpClient(host, port=port, timeout=5, retries=0)
    if not client.connect():
        print(json.dumps({"error": "no connection"}))
        return 2
    answers = []
    try:
        for request in requests:
            kind, *numbers = request.split(":")
            address = int(numbers[0])
            count = int(numbers[1]) if len(numbers) > 1 else 1
            if kind == "set":
                response = client.write_coil(address, True, slave=1)
            elif kind == "di":
                response = client.read_discrete_inputs(address, count, slave=1)
            elif kind == "co":
                response = client.read_coils(address, count, slave=1)
            elif kind == "ir":
                response = client.read_input_registers(address, count, slave=1)
            elif kind == "hr":
                response = client.read_holding_registers(address, count, slave=1)
            else:
                raise SystemExit("unknown request " + request)
            if response.isError():
                answers.append({"exception": getattr(response, "exception_code", -1)})
            elif kind == "set":
                answers.append([1])
            elif kind in ("di", "co"):
                answers.append([int(bit) for bit in response.bits[:count]])
            else:
                answers.append(list(response.registers))
    except ModbusException as error:
        print(json.dumps({"error": str(error)}))
        return 2
    finally:
        client.close()
    print(json.dumps({"answers": answers}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
